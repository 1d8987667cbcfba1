import { createStore } from "../../lib/store";

/** The recent files and the extra folders their scan covers, as the back end last answered them. */
export interface RecentFileListState {
  files: unknown[];
  /** The first read is out from the start, so the panel opens on its placeholders. */
  loading: boolean;
  scanFolders: unknown[];
}

export const recentFileList = createStore<RecentFileListState>(() => ({ files: [], loading: true, scanFolders: [] }));

const listOf = (reply: unknown): unknown[] => (Array.isArray(reply) ? reply : []);

/** Takes the back end's answer as the recent files; anything but a list reads as none. */
export function takeRecentFiles(reply: unknown): void {
  recentFileList.set({ files: listOf(reply) });
}

/** Takes the back end's answer as the extra scan folders; anything but a list reads as none. */
export function takeScanFolders(reply: unknown): void {
  recentFileList.set({ scanFolders: listOf(reply) });
}
