import { shown } from "../../lib/machineText";
import { callCommand, type CommandArgs } from "../../bridge";
import { setStatusLine } from "../../frame/state";
import { showToast } from "../../frame/toasts";
import { recentFileList, takeRecentFiles, takeScanFolders } from "./recentFileListStore";

// The page has always sent a top-level limit, which the back end ignores (it reads a limit
// inside `query` only) and answers its default of 50: the key is kept outside the contract's
// arguments on purpose, so the request stays as it was.
const RECENT_FILES_REQUEST: CommandArgs<"list_recent_files"> & { limit: number } = { limit: 50 };

export async function loadRecentFiles(): Promise<void> {
  recentFileList.set({ loading: true });
  try {
    const reply = await callCommand("list_recent_files", RECENT_FILES_REQUEST);
    takeRecentFiles(reply);
  } catch {
    setStatusLine(shown("Arquivos recentes indisponíveis no momento."));
    showToast("error", shown("Não foi possível carregar os arquivos recentes"), 3000);
  } finally {
    recentFileList.set({ loading: false });
  }
}

/** Has the back end scan the folders again and takes its new list; rejects when it could not. */
export async function rescanRecentFiles(): Promise<void> {
  const reply = await callCommand("refresh_recent_files");
  takeRecentFiles(reply);
}

export async function loadScanFolders(): Promise<void> {
  try {
    const reply = await callCommand("get_custom_scan_folders");
    takeScanFolders(reply);
  } catch {
    // Nothing to show: the folder list keeps what it had.
  }
}
