import { render, screen } from "@testing-library/react";
import { vi } from "vitest";
import { QuotaSummary } from "../quick-panel/QuotaSummary";
import { quotaSummary } from "../quick-panel/quotaSummary";
import { provider, quotaWindow } from "./quotaFixtures";
import { ProviderCard } from "../sections/quotas/ProviderCard";

vi.mock("../bridge", () => import("./fakeBridge"));

// A card or a tile narrower than its texts cuts them with an ellipsis; the tooltip holds each whole.
const LONG_LABEL = "Janela semanal de todos os modelos com limite compartilhado";

describe("texts a quota card may cut", () => {
  it("gives the subtitle with its plan, the window label and the reset line their whole text on hover", () => {
    const card = provider("claude", {
      plan: "max",
      windows: [quotaWindow({ label: LONG_LABEL, resetDescription: "Renova na segunda-feira às 09:00 no fuso do servidor" })],
    });
    render(
      <ProviderCard
        provider={card}
        switchedOff={false}
        switching={false}
        dragging={false}
        canDrag={false}
        now={1_700_000_000_000}
        onSwitch={() => {}}
        onOpenKey={() => {}}
        onDragStart={() => {}}
        onDragEnd={() => {}}
        onDrop={() => {}}
      />,
    );
    const subtitle = screen.getByText("Assinatura Anthropic");
    expect(subtitle.getAttribute("title")).toMatch(/^Assinatura Anthropic · \S/);
    expect(screen.getByText(LONG_LABEL)).toHaveAttribute("title", LONG_LABEL);
    expect(screen.getByText("Renova na segunda-feira às 09:00 no fuso do servidor")).toHaveAttribute(
      "title",
      "Renova na segunda-feira às 09:00 no fuso do servidor",
    );
  });

  it("gives a quick-panel bar's short label the window's whole label on hover", () => {
    quotaSummary.set({ providers: [provider("codex", { windows: [quotaWindow({ label: LONG_LABEL, windowMinutes: 10080 })] })] } as never);
    render(<QuotaSummary isForeground={false} />);
    const title = screen.getByRole("meter").previousElementSibling;
    expect(title).toHaveAttribute("title", LONG_LABEL);
  });
});
