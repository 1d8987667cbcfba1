import { shown } from "../lib/machineText";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { vi } from "vitest";
import * as fake from "../test/fakeBridge";
import { resetPageStores } from "../test/pageStores";
import { App } from "../App";
import { performanceReadings } from "../sections/performance/performanceStore";
import { DISK_SCAN_PROGRESS_EVENT, diskScan } from "../sections/storage/diskScanStore";
import { recentFileList } from "../shared/recentFiles/recentFileListStore";
import { setDebugMode } from "./actions";
import { startPage, stopPage } from "./lifecycle";
import { selectSection } from "./navigation";
import { frame } from "./state";
import { showToast } from "./toasts";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const boom = vi.hoisted(() => ({ on: false }));
vi.mock("../sections/debug/DebugSection", () => ({
  DebugSection: () => {
    if (boom.on) throw new TypeError("leitura quebrou");
    return <div>debug</div>;
  },
}));

/** Lets pending answers arrive and the given time pass. */
async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** Past the boot overlay's first frame, after which the frame behind it is rendered. */
const pastFirstFrame = () => advance(100);

beforeEach(() => {
  // Animation frames too: the frame behind the boot overlay waits for the overlay's first one.
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "requestAnimationFrame", "cancelAnimationFrame"],
  });
  vi.setSystemTime(new Date(2024, 2, 15, 10, 0));
  stopPage();
  resetPageStores();
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  fake.resetBridge({ ...fake.MAIN_WINDOW });
  boom.on = false;
});

afterEach(() => {
  stopPage();
  vi.useRealTimers();
});

describe("window routing", () => {
  it("shows the main frame in the main window and reports that it is ready", async () => {
    render(<App />);
    await pastFirstFrame();
    expect(screen.getByRole("navigation", { name: "Navegação principal" })).toBeInTheDocument();
    expect(fake.namesCalled()).toContain("frontend_ready");
  });

  it("shows the quick panel in the tray window, without the main-window steps", async () => {
    fake.handlers.set("get_current_window_label", () => "tray-flyout");
    render(<App />);
    await advance(1000);
    expect(screen.queryByRole("navigation", { name: "Navegação principal" })).toBeNull();
    expect(screen.getByRole("main", { name: "Painel rápido do tray" })).toBeInTheDocument();
    expect(fake.namesCalled()).not.toContain("frontend_ready");
    expect(fake.namesCalled()).not.toContain("get_startup_items");
    // The scan's live trees reach every window; the quick panel neither keeps nor draws them.
    const live = { id: "/", name: "/", path: "/", sizeBytes: 1, fileCount: 1, dirCount: 1, isDir: true, modifiedAtUnixMs: null, children: [] };
    act(() => fake.emit(DISK_SCAN_PROGRESS_EVENT, { itemsScanned: 1, totalBytesScanned: 1, currentPath: "/", partialResult: live }));
    expect(diskScan.get().scanResult).toBeNull();
    expect(fake.namesCalled()).not.toContain("get_disk_scan_state");
  });

  it("draws the boot overlay first and the covered frame behind it a frame later, or uncovered at once when skipped", async () => {
    const { unmount } = render(<App />);
    await advance();
    expect(screen.getByRole("button", { name: "Continuar para o painel" })).toBeInTheDocument();
    expect(screen.queryByRole("navigation", { name: "Navegação principal" })).toBeNull();
    await pastFirstFrame();
    const navigation = screen.getByRole("navigation", { name: "Navegação principal" });
    // Covered, it is neither laid out nor drawn until the overlay lifts.
    expect(navigation.closest(".app")).toHaveClass("app--covered");
    unmount();

    render(<App />);
    fireEvent.click(screen.getByRole("button", { name: "Continuar para o painel" }));
    expect(screen.getByRole("navigation", { name: "Navegação principal" }).closest(".app")).not.toHaveClass("app--covered");
  });

  it("acts as the main window when the label cannot be read", async () => {
    fake.handlers.delete("get_current_window_label");
    render(<App />);
    await pastFirstFrame();
    expect(screen.getByRole("navigation", { name: "Navegação principal" })).toBeInTheDocument();
    expect(fake.namesCalled()).toContain("frontend_ready");
  });

  it("runs no main-window step while the label is empty", async () => {
    fake.handlers.set("get_current_window_label", () => "");
    render(<App />);
    await advance(1000);
    expect(screen.getByRole("navigation", { name: "Navegação principal" })).toBeInTheDocument();
    expect(fake.namesCalled()).not.toContain("frontend_ready");
    expect(fake.namesCalled()).not.toContain("get_system_overview");
  });
});

describe("theme", () => {
  it("starts from the stored theme and tells the tray icon", async () => {
    localStorage.setItem("ondra-theme", "dark");
    render(<App />);
    await advance();
    expect(document.documentElement).toHaveAttribute("data-theme", "dark");
    expect(fake.calls).toContainEqual({ name: "set_tray_icon_theme", args: { theme: "dark" } });
  });

  it("adopts the other window's change and stores the header's switch", async () => {
    render(<App />);
    await pastFirstFrame();
    expect(document.documentElement).toHaveAttribute("data-theme", "light");

    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: "ondra-theme", newValue: "dark" }));
    });
    expect(document.documentElement).toHaveAttribute("data-theme", "dark");
    expect(fake.calls.at(-1)).toEqual({ name: "set_tray_icon_theme", args: { theme: "dark" } });

    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: "ondra-theme", newValue: "sepia" }));
    });
    expect(document.documentElement).toHaveAttribute("data-theme", "dark");

    fireEvent.click(screen.getByRole("button", { name: "Alternar para tema claro" }));
    expect(document.documentElement).toHaveAttribute("data-theme", "light");
    expect(localStorage.getItem("ondra-theme")).toBe("light");
  });
});

describe("start sequence", () => {
  it("loads in its order and lifts the overlay no earlier than 2,200 ms", async () => {
    render(<App />);
    await advance();
    expect(fake.namesCalled().filter((name) => name === "get_system_overview")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Continuar para o painel" })).toBeInTheDocument();

    const after = (ms: number) => {
      const seen = fake.calls.length;
      return advance(ms).then(() => fake.calls.slice(seen).map((call) => call.name));
    };
    expect(await after(149)).toEqual([]);
    expect(await after(1)).toEqual(["get_startup_registration", "list_startup_items"]);
    expect(await after(150)).toEqual(["list_recent_files"]);
    expect(await after(250)).toEqual(["get_performance_details"]);
    expect(await after(250)).toEqual(["get_performance_devices"]);
    expect(fake.calls.find((call) => call.name === "list_recent_files")?.args).toEqual({ limit: 50 });

    await advance(2199 - 800);
    expect(screen.getByRole("button", { name: "Continuar para o painel" })).toBeInTheDocument();
    await advance(1);
    expect(screen.queryByRole("button", { name: "Continuar para o painel" })).toBeNull();
    expect(frame.get().initialTelemetry).toBe(true);
    await advance(850);
    expect(frame.get().initialTelemetry).toBe(false);
  });

  it("waits for the first foreground, and its timers outlive leaving it", async () => {
    fake.handlers.set("is_current_window_foreground", () => false);
    startPage();
    await advance(5000);
    expect(fake.namesCalled()).not.toContain("get_system_overview");

    fake.emit("ondra://foreground-changed", true);
    await advance(100);
    fake.emit("ondra://foreground-changed", false);
    await advance(2000);
    const names = fake.namesCalled();
    for (const name of ["get_startup_registration", "list_recent_files", "get_performance_details", "get_performance_devices"]) {
      expect(names).toContain(name);
    }
  });

  it("keeps going when the back end lacks the commands it asks for", async () => {
    fake.resetBridge({ get_current_window_label: () => "main", is_current_window_foreground: () => true });
    render(<App />);
    await pastFirstFrame();
    expect(screen.getByText("Telemetria indisponível.")).toBeInTheDocument();
    await advance(400);
    expect(screen.getByText("Arquivos recentes indisponíveis no momento.")).toBeInTheDocument();
    expect(screen.getByText("Não foi possível carregar os arquivos recentes")).toBeInTheDocument();
    await advance(3600);
    expect(screen.queryByRole("button", { name: "Continuar para o painel" })).toBeNull();
    expect(screen.getByRole("heading", { name: "Estado da máquina." })).toBeInTheDocument();
  });
});

describe("foreground polling", () => {
  const overviewCount = () => fake.namesCalled().filter((name) => name === "get_system_overview").length;
  const devicesCount = () => fake.namesCalled().filter((name) => name === "get_performance_devices").length;

  it("polls every 5 s in the foreground and stops outside it", async () => {
    startPage();
    await advance();
    expect(overviewCount()).toBe(1);
    await advance(3600);
    expect(overviewCount()).toBe(2);
    await advance(5000);
    expect(overviewCount()).toBe(3);

    fake.emit("ondra://foreground-changed", false);
    await advance(30_000);
    expect(overviewCount()).toBe(3);
  });

  it("resumes without an immediate load when the last one is fresh", async () => {
    startPage();
    await advance(3600 + 300); // overview at 3,600; back 300 ms later
    fake.emit("ondra://foreground-changed", false);
    fake.emit("ondra://foreground-changed", true);
    const [overviews, devices] = [overviewCount(), devicesCount()];
    await advance(3599);
    expect([overviewCount(), devicesCount()]).toEqual([overviews, devices]);
    await advance(1);
    expect([overviewCount(), devicesCount()]).toEqual([overviews + 1, devices + 1]);
  });

  it("loads at once when returning after more than 500 ms", async () => {
    startPage();
    await advance(1000);
    fake.emit("ondra://foreground-changed", false);
    await advance(3000);
    const details = fake.namesCalled().filter((name) => name === "get_performance_details").length;
    fake.emit("ondra://foreground-changed", true);
    await advance();
    expect(overviewCount()).toBe(2);
    expect(fake.namesCalled().filter((name) => name === "get_performance_details").length).toBe(details + 1);
  });

  it("takes a foreground event over the answer that arrives after it", async () => {
    let answer!: (value: boolean) => void;
    fake.handlers.set("is_current_window_foreground", () => new Promise<boolean>((resolve) => (answer = resolve)));
    startPage();
    await advance();
    fake.emit("ondra://foreground-changed", false);
    answer(true);
    await advance(10_000);
    expect(overviewCount()).toBe(0);
  });
});

describe("hidden window", () => {
  const overviewCount = () => fake.namesCalled().filter((name) => name === "get_system_overview").length;
  let visibility: DocumentVisibilityState = "visible";
  function setVisibility(next: DocumentVisibilityState) {
    visibility = next;
    document.dispatchEvent(new Event("visibilitychange"));
  }
  beforeEach(() => {
    visibility = "visible";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  });
  afterEach(() => {
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  it("the main page stops polling while its window is hidden, whatever the foreground events say, and reads at once when shown", async () => {
    startPage();
    await advance(4000);
    expect(overviewCount()).toBe(2);

    setVisibility("hidden");
    // The quick panel coming forward tells both pages.
    fake.emit("ondra://foreground-changed", true);
    await advance(30_000);
    expect(overviewCount()).toBe(2);

    setVisibility("visible");
    await advance();
    expect(overviewCount()).toBe(3);
    await advance(5000);
    expect(overviewCount()).toBe(4);
  });

  it("a page loaded into a hidden window starts nothing until it is shown", async () => {
    visibility = "hidden";
    startPage();
    await advance(10_000);
    expect(overviewCount()).toBe(0);
    expect(frame.get().startSequenceStarted).toBe(false);
    setVisibility("visible");
    await advance();
    expect(overviewCount()).toBe(1);
  });

  it("the quick panel in its hidden window reads nothing when the main window comes forward", async () => {
    fake.handlers.set("get_current_window_label", () => "tray-flyout");
    fake.handlers.set("is_current_window_foreground", () => false);
    visibility = "hidden";
    render(<App />);
    await advance(1000);
    fake.emit("ondra://foreground-changed", true);
    await advance(20_000);
    expect(overviewCount()).toBe(0);

    setVisibility("visible");
    await advance();
    expect(overviewCount()).toBe(1);
  });
});

describe("debug section refresh", () => {
  const logReads = () => fake.namesCalled().filter((name) => name === "get_debug_log").length;

  it("counts its 2 s from the moment the section is shown with the flag on", async () => {
    fake.handlers.set("get_debug_log", () => []);
    fake.handlers.set("get_debug_audit_info", () => ({}));
    fake.handlers.set("set_debug_mode", () => true);
    startPage();
    await advance();
    act(() => selectSection("debug"));
    await advance(3000);
    expect(logReads()).toBe(1); // flag off: the entry load only

    fake.handlers.set("get_debug_mode", () => true);
    await act(() => setDebugMode(true));
    await advance();
    expect(logReads()).toBe(2); // the load after the change
    await advance(1999);
    expect(logReads()).toBe(2);
    await advance(1);
    expect(logReads()).toBe(3);

    act(() => selectSection("overview"));
    await advance(10_000);
    expect(logReads()).toBe(3);
  });
});

describe("page stop", () => {
  it("leaves no timer behind: polling, the shown section's refresh and a timed toast", async () => {
    fake.handlers.set("get_debug_mode", () => true);
    fake.handlers.set("get_debug_log", () => []);
    fake.handlers.set("get_debug_audit_info", () => ({}));
    startPage();
    await advance();
    act(() => selectSection("debug"));
    showToast("success", shown("Dados atualizados com sucesso"), 2500);
    await advance();
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    stopPage();
    await advance(100); // the theme's one-shot animation frames
    expect(vi.getTimerCount()).toBe(0);
  });

  it("drops what the sections read, so the next start reads afresh", async () => {
    fake.handlers.set("list_recent_files", () => [{ path: "/a" }]);
    const details = { gpu: { value: null, unavailableReason: "Sem GPU" }, thermalSensors: [] };
    fake.handlers.set("get_performance_details", () => details);
    startPage();
    await advance(1000);
    expect(recentFileList.get().files).toEqual([{ path: "/a" }]);
    expect(performanceReadings.get().details).toEqual(details);
    stopPage();
    expect(recentFileList.get()).toEqual({ files: [], loading: true, scanFolders: [] });
    expect(performanceReadings.get().details).toBeNull();
  });
});

describe("close dialog", () => {
  it("opens on the close request, focused on going to the tray, and cancels cleanly", async () => {
    render(<App />);
    await advance(2500);
    act(() => fake.emit("ondra://close-requested", null));
    expect(screen.getByRole("dialog", { name: "Você quer fechar mesmo ou quer ir para o tray icon?" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "IR PARA O TRAY ICON" })).toHaveFocus();
    fireEvent.click(screen.getByRole("button", { name: "CANCELAR" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.namesCalled()).not.toContain("minimize_to_tray_and_remember");
  });

  it("does not offer the tray when no notification area shows the icon", async () => {
    render(<App />);
    await advance(2500);
    act(() => fake.emit("ondra://close-requested", { trayIcon: false }));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "IR PARA O TRAY ICON" })).toBeNull();
    expect(screen.getByRole("button", { name: "CANCELAR" })).toHaveFocus();
    fireEvent.click(screen.getByRole("button", { name: "CANCELAR" }));
    act(() => fake.emit("ondra://close-requested", null));
    expect(screen.getByRole("button", { name: "IR PARA O TRAY ICON" })).toHaveFocus();
  });

  it("says that a running upgrade goes on after the program quits, until its run ends", async () => {
    render(<App />);
    await advance(2500);
    act(() => fake.emit("winget-upgrade-progress", { id: "Mozilla.Firefox", phase: "started", line: "Instalação iniciada pelo winget" }));
    act(() => fake.emit("ondra://close-requested", null));
    expect(screen.getByRole("note").textContent).toBe(
      "Uma atualização está em andamento. Se você fechar o Ondra, o winget e o instalador continuarão até o fim por conta própria.",
    );
    fireEvent.click(screen.getByRole("button", { name: "CANCELAR" }));
    act(() => fake.emit("winget-upgrade-progress", { id: "Mozilla.Firefox", phase: "finished", line: "Concluído" }));
    act(() => fake.emit("ondra://close-requested", null));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(screen.queryByRole("note")).toBeNull();
  });

  it("asks the back end on a close request, for a run the page did not see begin, until a run ends", async () => {
    let upgrading = true;
    fake.handlers.set("is_upgrade_running", () => upgrading);
    render(<App />);
    await advance(2500);
    act(() => fake.emit("ondra://close-requested", null));
    await advance();
    expect(screen.getByRole("note").textContent).toContain("Uma atualização está em andamento.");
    upgrading = false;
    act(() => fake.emit("winget-upgrade-progress", { id: "Mozilla.Firefox", phase: "finished", line: "Concluído" }));
    await advance();
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(screen.queryByRole("note")).toBeNull();
  });

  it("closes the window itself when exit_app fails", async () => {
    render(<App />);
    await advance(2500);
    act(() => fake.emit("ondra://close-requested", null));
    fireEvent.click(screen.getByRole("button", { name: "FECHAR MESMO" }));
    await advance();
    expect(fake.closeWindow).toHaveBeenCalledTimes(1);
  });
});

describe("recovery screen", () => {
  it("replaces a failing section, reports it once and returns to the overview", async () => {
    boom.on = true;
    fake.handlers.set("record_client_error", () => null);
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<App />);
    await advance(2500);
    act(() => selectSection("debug"));

    expect(screen.getByRole("heading", { name: "Este módulo não pôde ser exibido." })).toBeInTheDocument();
    expect(screen.getByText("leitura quebrou")).toBeInTheDocument();
    const reports = fake.calls.filter((call) => call.name === "record_client_error");
    expect(reports).toHaveLength(1);
    expect(reports[0].args.message).toBe("TypeError: leitura quebrou");
    expect(typeof reports[0].args.componentStack).toBe("string");

    boom.on = false;
    fireEvent.click(screen.getByRole("button", { name: "VOLTAR À VISÃO GERAL" }));
    expect(screen.getByRole("heading", { name: "Estado da máquina." })).toBeInTheDocument();
    expect(screen.getByRole("navigation", { name: "Navegação principal" })).toBeInTheDocument();
  });
});

describe("header", () => {
  it("reverts a refused start-with-Windows switch and says why", async () => {
    fake.handlers.set("set_startup_registration", () => {
      throw "Acesso negado";
    });
    render(<App />);
    await advance(2500);
    const toggle = screen.getByRole("checkbox", { name: "Iniciar com o Windows" });
    fireEvent.click(toggle);
    await advance();
    expect(toggle).not.toBeChecked();
    expect(screen.getByText("O Windows não permitiu alterar a inicialização do Ondra.")).toBeInTheDocument();
  });

  it("refreshes the machine data and reports a failed refresh", async () => {
    render(<App />);
    await advance(2500);
    fireEvent.click(screen.getByRole("button", { name: /RELER DADOS/ }));
    await advance();
    expect(screen.getByText("Não foi possível atualizar os dados.")).toBeInTheDocument();
    expect(screen.getByText("Não foi possível atualizar os dados")).toBeInTheDocument();

    fake.handlers.set("refresh_recent_files", () => []);
    fireEvent.click(screen.getByRole("button", { name: /RELER DADOS/ }));
    await advance();
    expect(screen.queryByText("Não foi possível atualizar os dados.")).toBeNull();
    expect(screen.getByText("Dados atualizados com sucesso")).toBeInTheDocument();
    await advance(2500);
    expect(screen.queryByText("Dados atualizados com sucesso")).toBeNull();
  });

  it("runs a second refresh while the first is still out, and keeps the answer that arrives last", async () => {
    const answers: Array<fake.FakeResolve<"refresh_recent_files">> = [];
    fake.handlers.set("refresh_recent_files", () => new Promise((resolve) => answers.push(resolve)));
    render(<App />);
    await advance(2500);
    const button = screen.getByRole("button", { name: /RELER DADOS/ });
    fireEvent.click(button);
    fireEvent.click(button);
    await advance();
    expect(answers).toHaveLength(2);
    answers[1]([{ path: "/b" }]);
    await advance();
    answers[0]([{ path: "/a" }]);
    await advance();
    expect(recentFileList.get().files).toEqual([{ path: "/a" }]);
    expect(frame.get().refreshRunning).toBe(false);
  });
});
