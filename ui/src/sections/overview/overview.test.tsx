import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import * as fake from "../../test/fakeBridge";
import { resetPageStores } from "../../test/pageStores";
import { recentFileList } from "../../shared/recentFiles/recentFileListStore";
import { loadOverview } from "../../frame/overviewLoader";
import { frame, type SystemOverview } from "../../frame/state";
import type { StartupItem } from "../../contract.generated";
import { OverviewSection } from "./OverviewSection";

vi.mock("../../bridge", () => import("../../test/fakeBridge"));

// The fixtures' process groups leave out the fields that the section does not read.
function snapshot(overrides: fake.FakeReply<SystemOverview> = {}): SystemOverview {
  return {
    cpuPercent: 12,
    gpuPercent: 3,
    memoryUsedGb: 8,
    memoryTotalGb: 16,
    diskUsedGb: 100,
    diskTotalGb: 200,
    startupItemCount: 3,
    topProcesses: [],
    sampledAtUnixMs: 1,
    source: "Windows CIM + Process API",
    ...overrides,
  } as SystemOverview;
}

function answerOverview(reply: SystemOverview) {
  fake.handlers.set("get_system_overview", () => reply);
}

function startupItem(enabled: boolean): StartupItem {
  const name = enabled ? "Ativo" : "Inativo";
  return { name, command: `${name}.exe`, origin: "HKCU\\Run", enabled, canChange: true, unavailableReason: null, impact: "", startupTimeMs: null, icon: null };
}

beforeEach(() => {
  resetPageStores();
  fake.resetBridge();
});

describe("overview loader", () => {
  it("keeps the same process list while its content is unchanged", async () => {
    const processes = [{ name: "shell", memoryMb: 10 }];
    answerOverview(snapshot({ topProcesses: processes }));
    await loadOverview();
    const first = frame.get().overview?.topProcesses;
    answerOverview(snapshot({ cpuPercent: 40, topProcesses: structuredClone(processes) }));
    await loadOverview();
    expect(frame.get().overview?.topProcesses).toBe(first);
    answerOverview(snapshot({ topProcesses: [{ name: "shell", memoryMb: 11 }] }));
    await loadOverview();
    expect(frame.get().overview?.topProcesses).not.toBe(first);
  });

  it("moves the trend placeholders only while a read is out", async () => {
    let answer!: fake.FakeResolve<"get_system_overview">;
    fake.handlers.set("get_system_overview", () => new Promise((resolve) => (answer = resolve)));
    recentFileList.set({ loading: false }); // the recent-files panel's own read is not out
    const { container } = render(<OverviewSection />);
    const load = loadOverview();
    await act(async () => {});
    expect(container.querySelectorAll(".skeleton--moving").length).toBeGreaterThan(0);
    await act(async () => {
      answer(snapshot());
      await load;
    });
    expect(container.querySelectorAll(".skeleton").length).toBeGreaterThan(0);
    expect(container.querySelectorAll(".skeleton--moving")).toHaveLength(0);
  });

  it.each([
    ["plain figures", snapshot(), [12, 50, 3]],
    ["percentages out of range", snapshot({ cpuPercent: 150, gpuPercent: -5 }), [100, 50, 0]],
    ["memory rounded to whole percent", snapshot({ memoryUsedGb: 5.3, memoryTotalGb: 15.9 }), [12, 33, 3]],
    ["missing figures", snapshot({ cpuPercent: null, gpuPercent: null, memoryUsedGb: null }), [NaN, NaN, NaN]],
    ["zero memory total", snapshot({ memoryTotalGb: 0 }), [12, NaN, 3]],
  ])("appends %s to the three series", async (_name, reply, [cpu, memory, gpu]) => {
    answerOverview(reply);
    await loadOverview();
    const state = frame.get();
    expect(state.overview).toEqual(reply);
    expect([state.cpuSeries, state.memorySeries, state.gpuSeries]).toEqual([[cpu], [memory], [gpu]]);
  });

  it("keeps the 30 newest samples, oldest first", async () => {
    let cpu = 0;
    fake.handlers.set("get_system_overview", () => snapshot({ cpuPercent: ++cpu }));
    for (let i = 0; i < 32; i++) await loadOverview();
    const { cpuSeries, memorySeries, gpuSeries } = frame.get();
    expect(cpuSeries).toEqual(Array.from({ length: 30 }, (_, i) => i + 3));
    expect(memorySeries).toHaveLength(30);
    expect(gpuSeries).toHaveLength(30);
  });

  it("keeps the held overview and reports it when the call fails, and clears that on the next success", async () => {
    answerOverview(snapshot());
    await loadOverview();
    fake.handlers.delete("get_system_overview");
    await loadOverview();
    expect(frame.get().statusLine).toBe("Telemetria indisponível.");
    expect(frame.get().overview).not.toBeNull();
    expect(frame.get().cpuSeries).toEqual([12]);

    answerOverview(snapshot());
    await loadOverview();
    expect(frame.get().statusLine).toBe("");
  });
});

describe("overview cards", () => {
  const showing = (overview: SystemOverview | null, extra: Parameters<typeof frame.set>[0] = {}) => {
    frame.set({ overview, initialTelemetry: false, ...(extra as object) });
    render(<OverviewSection />);
  };

  it.each([
    [84.6, "ATENÇÃO", "armazenamento quase cheio"],
    [94.5, "CRÍTICO", "espaço crítico"],
    [50, null, "capacidade local"],
  ])("a disk %s %% used shows %s", (used, badge, label) => {
    showing(snapshot({ diskUsedGb: used, diskTotalGb: 100 }));
    const card = screen.getByRole("button", { name: `Abrir armazenamento — ${label}` });
    if (badge) expect(within(card).getByText(badge)).toBeInTheDocument();
    else expect(within(card).queryByText(/ATENÇÃO|CRÍTICO/)).toBeNull();
  });

  it("shows no badge and a plain label without a disk total", () => {
    showing(snapshot({ diskUsedGb: 99, diskTotalGb: null }));
    const card = screen.getByRole("button", { name: "Abrir armazenamento — capacidade local" });
    expect(within(card).queryByText(/ATENÇÃO|CRÍTICO/)).toBeNull();
  });

  it.each([
    ["not loaded yet", false, [], "ATIVOS —"],
    ["one enabled item", true, [startupItem(true), startupItem(false)], "1 ATIVO"],
    ["none enabled", true, [startupItem(false)], "0 ATIVOS"],
  ])("start-up badge, %s", (_name, loaded, items, text) => {
    showing(snapshot({ startupItemCount: items.length }), { startupItems: items, startupItemsLoaded: loaded });
    const card = screen.getByRole("button", { name: "Abrir inicialização e segurança" });
    expect(within(card).getByText(text)).toBeInTheDocument();
  });

  it.each([
    ["Abrir desempenho — CPU", "performance"],
    ["Abrir armazenamento — capacidade local", "storage"],
    ["Abrir inicialização e segurança", "startup"],
  ])("%s opens its section", (name, section) => {
    showing(snapshot());
    fireEvent.click(screen.getByRole("button", { name }));
    expect(frame.get().section).toBe(section);
  });

  it("keeps a sparkline loading while its series has a single sample", () => {
    showing(snapshot(), { cpuSeries: [10], memorySeries: [40, 41] });
    const cpu = screen.getByRole("img", { name: "Gráfico de tendência de CPU" });
    const memory = screen.getByRole("img", { name: "Gráfico de tendência de memória RAM" });
    expect(within(cpu).getByRole("status", { name: "Coletando dados do gráfico" })).toBeInTheDocument();
    expect(within(memory).queryByRole("status")).toBeNull();
  });

  it("lists the top groups in the reply's order, without the end action", () => {
    const groups = [
      { name: "code", id: 7, memoryMb: 900, displayName: "Visual Studio Code", publisher: "Microsoft", processCount: 12 },
      { name: "bash", id: 8, memoryMb: 1200.46, displayName: null, publisher: null },
    ];
    showing(snapshot({ topProcesses: groups }));
    const rows = within(screen.getByRole("table", { name: "Processos com mais RAM" })).getAllByRole("row");
    expect(rows.map((row) => row.textContent)).toEqual([
      "01Visual Studio Codecode · Microsoft · 12 processos900 MB",
      "02bashbash1.200,5 MB",
    ]);
    expect(screen.queryByRole("button", { name: /^Fechar / })).toBeNull();
  });
});
