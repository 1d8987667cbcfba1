import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import * as fake from "../test/fakeBridge";
import type { ProcessGroup } from "../contract.generated";
import type { SystemOverview } from "../frame/state";
import { QuickPanel } from "./QuickPanel";
import { noteUpgradeEnded, noteUpgradeStarted, upgradeActivity } from "../shared/upgrades/upgradeActivity";
import { applyOverview, quickPanel, DETAILS_FIRST_MS, OVERVIEW_INTERVAL_MS } from "./quickPanelStore";

vi.mock("../bridge", () => import("../test/fakeBridge"));

function group(id: number, name: string, extra: Partial<ProcessGroup> = {}): ProcessGroup {
  return {
    name,
    id,
    memoryMb: 100 * id,
    processIds: [id],
    processCount: 1,
    displayName: null,
    publisher: null,
    cpuPercent: null,
    gpuPercent: null,
    ...extra,
  };
}

function snapshot(overrides: Partial<SystemOverview> = {}): SystemOverview {
  return {
    cpuPercent: 12,
    gpuPercent: null,
    memoryUsedGb: 8,
    memoryTotalGb: 16,
    diskUsedGb: 100,
    diskTotalGb: 200,
    startupItemCount: 0,
    topProcesses: [group(1, "firefox"), group(2, "ondra")],
    sampledAtUnixMs: 1,
    source: "Windows CIM + Process API",
    ...overrides,
  };
}

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  quickPanel.reset();
  upgradeActivity.reset();
  fake.resetBridge({ get_system_overview: () => snapshot() });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("quick panel answers", () => {
  it("keeps the shown processes for an empty list", () => {
    applyOverview(snapshot());
    applyOverview(snapshot({ topProcesses: [], cpuPercent: 150 }));
    expect(quickPanel.get().overview?.topProcesses).toHaveLength(2);
    expect(quickPanel.get().cpuSamples).toEqual([12, 100]);
  });

  it("adds a NaN memory sample for a zero total and keeps 20 samples", () => {
    applyOverview(snapshot({ memoryTotalGb: 0 }));
    expect(quickPanel.get().memorySamples[0]).toBeNaN();
    for (let i = 0; i < 25; i++) applyOverview(snapshot({ cpuPercent: i }));
    expect(quickPanel.get().cpuSamples).toHaveLength(20);
    expect(quickPanel.get().cpuSamples.at(-1)).toBe(24);
  });
});

describe("quick panel page", () => {
  it("reads only in the foreground: overview at once and every 5 s, details after 1.2 s", async () => {
    fake.handlers.set("get_performance_details", () => ({
      thermalSensors: [{ id: "cpu-0", label: "CPU Package", source: "LibreHardwareMonitor", celsius: 54.04 }],
    }));
    // The quota summary reads its report once at start, whatever the foreground; the audio
    // section reads its own devices.
    const machineReads = () =>
      fake.namesCalled().filter((name) => name !== "get_subscription_usage" && !name.startsWith("get_audio"));
    const { rerender } = render(<QuickPanel isForeground={false} />);
    await advance(20000);
    expect(fake.namesCalled()).toEqual(["get_subscription_usage"]);

    rerender(<QuickPanel isForeground={true} />);
    await advance();
    expect(machineReads()).toEqual(["get_system_overview"]);
    expect(fake.namesCalled()).toContain("get_audio_devices");
    await advance(DETAILS_FIRST_MS);
    expect(machineReads()).toEqual(["get_system_overview", "get_performance_details"]);
    expect(screen.getByText("54 °C", { exact: false })).toHaveAttribute("title", "CPU Package · LibreHardwareMonitor");
    await advance(OVERVIEW_INTERVAL_MS);
    expect(machineReads().filter((name) => name === "get_system_overview")).toHaveLength(2);

    rerender(<QuickPanel isForeground={false} />);
    const before = fake.calls.length;
    await advance(30000);
    expect(fake.calls.length).toBe(before);
  });

  it("keeps its placeholder still while hidden and moves it once shown, until the first answer", async () => {
    let answer: () => void = () => {};
    fake.handlers.set("get_system_overview", () => new Promise((done) => (answer = () => done(snapshot()))));
    const mark = () => document.querySelector(".quick-panel .loading .product-mark")?.classList.contains("product-mark--animated");
    const { rerender } = render(<QuickPanel isForeground={false} />);
    await advance(1000);
    expect(mark()).toBe(false);
    rerender(<QuickPanel isForeground={true} />);
    await advance();
    expect(mark()).toBe(true);
    answer();
    await advance();
    expect(screen.getByText("8 GB (50%)")).toBeInTheDocument();
  });

  it("shows the figures, the top processes and disables the program's own group", async () => {
    render(<QuickPanel isForeground={true} />);
    await advance();
    expect(screen.getByText("8 GB (50%)")).toBeInTheDocument();
    expect(screen.queryByText("GPU")).toBeNull();
    expect(screen.getByText("01")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Fechar ondra" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Fechar firefox" })).toBeEnabled();
    expect(screen.getByText("Nenhuma cota confirmada nesta consulta.")).toBeInTheDocument();
  });

  it("keeps a refused end in its confirmation and removes an ended group", async () => {
    fake.handlers.set("terminate_process", () => {
      throw "Acesso negado.";
    });
    render(<QuickPanel isForeground={true} />);
    await advance();
    fireEvent.click(screen.getByRole("button", { name: "Fechar firefox" }));
    const dialog = screen.getByRole("dialog", { name: "Confirmar encerramento do processo" });
    expect(within(dialog).getByText(/Serão encerrados todos os 1 processos deste grupo\. Se/)).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("button", { name: "FECHAR AGORA" }));
    await advance();
    expect(within(dialog).getByRole("alert")).toHaveTextContent("Acesso negado.");

    fake.handlers.set("terminate_process", () => null);
    fake.handlers.set("get_system_overview", () => snapshot({ topProcesses: [group(2, "ondra")] }));
    fireEvent.click(within(dialog).getByRole("button", { name: "FECHAR AGORA" }));
    await advance();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByText("firefox")).toBeNull();
    expect(fake.calls.find((call) => call.name === "terminate_process")?.args).toEqual({ id: 1 });
  });

  it("closes its window when exiting fails", async () => {
    render(<QuickPanel isForeground={true} />);
    await advance();
    fireEvent.click(screen.getByRole("button", { name: "Sair do aplicativo" }));
    await advance();
    expect(fake.closeWindow).toHaveBeenCalled();
  });

  it("quits at once, but while an upgrade runs says first that it goes on", async () => {
    fake.handlers.set("exit_app", () => new Promise<never>(() => {}));
    render(<QuickPanel isForeground={true} />);
    await advance();
    noteUpgradeStarted("*");
    fireEvent.click(screen.getByRole("button", { name: "Sair do aplicativo" }));
    await advance();
    const dialog = screen.getByRole("dialog", { name: "Uma atualização está em andamento." });
    expect(dialog).toHaveAccessibleDescription(
      "Se você fechar o Ondra, o winget e o instalador continuarão até o fim por conta própria.",
    );
    expect(fake.namesCalled()).not.toContain("exit_app");
    fireEvent.click(within(dialog).getByRole("button", { name: "SAIR MESMO" }));
    await advance();
    expect(fake.namesCalled()).toContain("exit_app");
    expect(screen.queryByRole("dialog")).toBeNull();

    noteUpgradeEnded("*");
    fireEvent.click(screen.getByRole("button", { name: "Sair do aplicativo" }));
    await advance();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.namesCalled().filter((name) => name === "exit_app")).toHaveLength(2);
  });

  it("asks the back end before quitting, for an upgrade begun before the panel's page loaded", async () => {
    let upgrading = true;
    fake.handlers.set("is_upgrade_running", () => upgrading);
    fake.handlers.set("exit_app", () => new Promise<never>(() => {}));
    render(<QuickPanel isForeground={true} />);
    await advance();
    fireEvent.click(screen.getByRole("button", { name: "Sair do aplicativo" }));
    await advance();
    expect(screen.getByRole("dialog", { name: "Uma atualização está em andamento." })).toBeInTheDocument();
    expect(fake.namesCalled()).not.toContain("exit_app");
    fireEvent.click(screen.getByRole("button", { name: "CANCELAR" }));

    upgrading = false;
    fireEvent.click(screen.getByRole("button", { name: "Sair do aplicativo" }));
    await advance();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.namesCalled()).toContain("exit_app");
  });

  it("Escape hides the panel, but first closes an open confirmation", async () => {
    render(<QuickPanel isForeground={true} />);
    await advance();
    const hides = () => fake.namesCalled().filter((name) => name === "hide_tray_flyout").length;
    fireEvent.click(screen.getByRole("button", { name: "Fechar firefox" }));
    fireEvent.keyDown(screen.getByRole("button", { name: "FECHAR AGORA" }), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(hides()).toBe(0);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(hides()).toBe(1);
  });
});

describe("where the keyboard lands after ending from the panel", () => {
  it.each([
    ["refused", (): Promise<null> => Promise.reject("Acesso negado."), "FECHAR AGORA"],
    ["done", (): null => null, "Fechar chrome"],
  ] as const)("an end %s leaves the focus on %s", async (_, answer, expected) => {
    fake.handlers.set("get_system_overview", () => snapshot({ topProcesses: [group(1, "firefox"), group(3, "chrome")] }));
    fake.handlers.set("terminate_process", answer);
    render(<QuickPanel isForeground={true} />);
    await advance();
    const opener = screen.getByRole("button", { name: "Fechar firefox" });
    opener.focus();
    fireEvent.click(opener);
    fireEvent.click(screen.getByRole("button", { name: "FECHAR AGORA" }));
    await advance();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: expected }));
  });
});
