import { createStore } from "../../lib/store";

/** The recent files and the extra folders their scan covers, as the back end last answered them. */
export interface RecentFileListState {
  files: unknown[];
  /** The first read is out from the start, so the panel opens on its placeholders. */
  loading: boolean;
  scanFolders: unknown[];
}

export const recentFileList = createStore<RecentFileListState>(() => ({ files: [], loading: true, scanFolders: [] }));
