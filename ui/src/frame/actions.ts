import { shown } from "../lib/machineText";
import { callCommand } from "../bridge";
import { reloadDebugIfShown } from "../sections/debug/debugLoader";
import { loadOverview } from "./overviewLoader";
import { loadPerformanceDetails } from "../sections/performance/performanceLoader";
import { loadStartupItems } from "../sections/startup/startupLoader";
import { loadScanFolders, rescanRecentFiles } from "../shared/recentFiles/recentFilesLoader";
import { frame, setStatusLine } from "./state";
import { showToast } from "./toasts";

// What the header, the close dialog, the boot overlay and the quick panel's button do.

/** "RELER DADOS": re-reads the recent files, then the overview, details, start-up items and folders. */
export async function refreshMachineData(): Promise<void> {
  frame.set({ refreshRunning: true });
  setStatusLine(shown(""));
  showToast("loading", shown("Atualizando dados da máquina…"));
  try {
    try {
      await rescanRecentFiles();
    } catch {
      setStatusLine(shown("Não foi possível atualizar os dados."));
      showToast("error", shown("Não foi possível atualizar os dados"), 3000);
      return;
    }
    await Promise.allSettled([loadOverview(), loadPerformanceDetails(), loadStartupItems(), loadScanFolders()]);
    showToast("success", shown("Dados atualizados com sucesso"), 2500);
  } finally {
    frame.set({ refreshRunning: false });
  }
}

export async function setStartWithWindows(enabled: boolean): Promise<void> {
  frame.set({ startWithWindows: enabled });
  try {
    const reply = await callCommand("set_startup_registration", { enabled });
    frame.set({ startWithWindows: reply.enabled });
  } catch {
    frame.set({ startWithWindows: !enabled });
    setStatusLine(shown("O Windows não permitiu alterar a inicialização do Ondra."));
  }
}

export async function setDebugMode(enabled: boolean): Promise<void> {
  frame.set({ debug: enabled });
  try {
    await callCommand("set_debug_mode", { enabled });
    reloadDebugIfShown();
  } catch {
    frame.set({ debug: !enabled });
    setStatusLine(shown("Não foi possível alterar o modo Debug."));
  }
}

async function minimizeWith(command: "minimize_to_tray" | "minimize_to_tray_and_remember"): Promise<void> {
  frame.set({ closeDialog: false });
  try {
    await callCommand(command);
  } catch {
    setStatusLine(shown("Não foi possível minimizar para o tray icon."));
  }
}

export function minimizeToTray(): Promise<void> {
  return minimizeWith("minimize_to_tray");
}

export function minimizeToTrayAndRemember(): Promise<void> {
  return minimizeWith("minimize_to_tray_and_remember");
}

export async function exitApp(closeWindow: () => void): Promise<void> {
  frame.set({ closeDialog: false });
  try {
    await callCommand("exit_app");
  } catch {
    closeWindow();
  }
}

export function showMainWindow(): void {
  callCommand("show_main_window").catch(() => {});
}

export function closeBootOverlay(): void {
  frame.set({ bootOverlay: false });
}
