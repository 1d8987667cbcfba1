import { callCommand } from "../../bridge";
import { frame, setStatusLine } from "../../frame/state";
import { showToast } from "../../frame/toasts";

export async function loadRecentFiles(): Promise<void> {
  frame.set({ recentFilesLoading: true });
  try {
    const reply = await callCommand("list_recent_files", { limit: 50 });
    frame.set({ recentFiles: Array.isArray(reply) ? reply : [] });
  } catch {
    setStatusLine("Arquivos recentes indisponíveis no momento.");
    showToast("error", "Não foi possível carregar os arquivos recentes", 3000);
  } finally {
    frame.set({ recentFilesLoading: false });
  }
}

export async function loadScanFolders(): Promise<void> {
  try {
    const reply = await callCommand("get_custom_scan_folders");
    frame.set({ scanFolders: Array.isArray(reply) ? reply : [] });
  } catch {
    // Nothing to show: the folder list keeps what it had.
  }
}

export function enterStorage(): void {
  void loadRecentFiles();
  void loadScanFolders();
}
