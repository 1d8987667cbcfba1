import type { RecentFile } from "../../contract.generated";
import { createStore } from "../../lib/store";

/** The recent files and the extra folders their scan covers, as the back end last answered them. */
export interface RecentFileListState {
  files: RecentFile[];
  /** The first read is out from the start, so the panel opens on its placeholders. */
  loading: boolean;
  scanFolders: string[];
}

export const recentFileList = createStore<RecentFileListState>(() => ({ files: [], loading: true, scanFolders: [] }));

/** Takes the back end's answer as the recent files. */
export function takeRecentFiles(files: RecentFile[]): void {
  recentFileList.set({ files });
}

/** Takes the back end's answer as the extra scan folders. */
export function takeScanFolders(scanFolders: string[]): void {
  recentFileList.set({ scanFolders });
}
