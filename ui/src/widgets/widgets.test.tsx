import { render, screen } from "@testing-library/react";
import { usageColour, usageLevel } from "../lib/usage";
import { CapacityBar, capacityFill, capacityFree } from "./CapacityBar";
import { HealthBadge } from "./HealthBadge";
import { Sparkline } from "./Sparkline";
import { sparklineGeometry } from "./sparklineGeometry";

const SCALE = { height: 28, min: 0, max: 100, barWidth: 4, barGap: 2 };

describe("usageLevel and usageColour", () => {
  it.each([
    [95, "critical", "var(--neu-danger)"],
    [100, "critical", "var(--neu-danger)"],
    [94.9, "warning", "var(--neu-warning)"],
    [85, "warning", "var(--neu-warning)"],
    [84.9, "normal", "var(--neu-signal-secondary)"],
    [0, "normal", "var(--neu-signal-secondary)"],
    [Number.NaN, "unknown", "var(--neu-signal-secondary)"],
    [Number.POSITIVE_INFINITY, "unknown", "var(--neu-signal-secondary)"],
    [null, "unknown", "var(--neu-signal-secondary)"],
  ])("%s %% is %s", (percent, level, colour) => {
    expect(usageLevel(percent)).toBe(level);
    expect(usageColour(usageLevel(percent))).toBe(colour);
  });
});

describe("HealthBadge", () => {
  it.each([
    ["warning", "ATENÇÃO", "Armazenamento quase cheio"],
    ["critical", "CRÍTICO", "Espaço livre crítico"],
  ] as const)("shows %s as %s", (level, text, title) => {
    render(<HealthBadge level={level} />);
    expect(screen.getByText(text)).toHaveAttribute("title", title);
  });

  it.each(["normal", "unknown"] as const)("shows nothing for %s", (level) => {
    const { container } = render(<HealthBadge level={level} />);
    expect(container).toBeEmptyDOMElement();
  });
});

describe("sparklineGeometry", () => {
  it.each([
    // width, samples, slot, thickness, empty left part
    [320, 30, 6, 4, 140],
    [120, 30, 4, 3.12, 0],
    [0, 10, 6, 4, 260], // not measured yet: counts as 320 wide
  ])("a %s-wide chart of %s samples", (width, n, slot, thickness, start) => {
    const geometry = sparklineGeometry(Array(n).fill(50), width, SCALE);
    expect(geometry.slot).toBeCloseTo(slot);
    expect(geometry.thickness).toBeCloseTo(thickness);
    expect(geometry.start).toBeCloseTo(start);
    expect(geometry.bars.at(-1)!.x).toBeCloseTo((width || 320) - slot / 2);
  });

  it("limits samples to the scale and leaves gaps in their slots", () => {
    const { bars } = sparklineGeometry([150, -5, Number.NaN, null, 50], 320, SCALE);
    expect(bars.map((bar) => bar.index)).toEqual([0, 1, 4]);
    expect(bars[0].y2).toBeCloseTo(2); // full height: the top 2 units stay free
    expect(bars[1].y2).toBeCloseTo(28); // zero height
    expect(bars[2].y2).toBeCloseTo(28 - 0.5 * 26);
  });

  it("treats an empty range as a range of 1", () => {
    const { bars } = sparklineGeometry([5], 320, { ...SCALE, min: 5, max: 5 });
    expect(bars[0].y2).toBeCloseTo(28);
  });
});

describe("Sparkline", () => {
  it("says so when no sample is valid", () => {
    render(<Sparkline values={[Number.NaN, Number.NaN]} />);
    expect(screen.getByText("Indisponível · sem amostras válidas")).toBeInTheDocument();
  });

  it("shows its placeholder while loading", () => {
    render(<Sparkline values={[Number.NaN]} loading ariaLabel="Gráfico de tendência de CPU" />);
    expect(screen.getByRole("status", { name: "Coletando dados do gráfico" })).toBeInTheDocument();
    expect(screen.queryByText("Indisponível · sem amostras válidas")).toBeNull();
    expect(screen.getByRole("img", { name: "Gráfico de tendência de CPU" })).toBeInTheDocument();
  });

  it("draws one bar per finite sample and takes its height through the CSSOM", () => {
    const { container } = render(<Sparkline values={[10, Number.NaN, 30]} height={32} />);
    expect(container.querySelectorAll("line")).toHaveLength(2);
    const box = container.querySelector(".sparkline") as HTMLElement;
    expect(box.style.getPropertyValue("--spark-height")).toBe("32px");
  });
});

describe("CapacityBar", () => {
  it.each([
    [50, 50],
    [150, 100],
    [-3, 0],
    [Number.NaN, 0],
    [undefined, 0],
  ])("fills %s %% as %s %%", (percent, fill) => {
    expect(capacityFill(percent)).toBe(fill);
  });

  it.each([
    [40, 100, 60],
    [120, 100, null],
    [null, 100, null],
    [40, undefined, null],
  ])("used %s of %s leaves %s free", (used, total, free) => {
    expect(capacityFree(used, total)).toBe(free);
  });

  it("labels used and free space, with a dash when free is unknown", () => {
    render(<CapacityBar usedGb={120} totalGb={100} percent={120} />);
    expect(screen.getByText("USADO 120 GB")).toBeInTheDocument();
    expect(screen.getByText("LIVRE —")).toBeInTheDocument();
    expect(screen.getByRole("meter", { name: "Capacidade de armazenamento" })).toHaveAttribute("aria-valuenow", "100");
  });

  it("shows its placeholder while loading", () => {
    render(<CapacityBar usedGb={1} totalGb={2} percent={50} loading />);
    expect(screen.getByRole("status", { name: "Coletando capacidade do disco" })).toBeInTheDocument();
    expect(screen.queryByText(/USADO/)).toBeNull();
  });
});
