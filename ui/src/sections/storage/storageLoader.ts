import { loadRecentFiles, loadScanFolders } from "../../shared/recentFiles/recentFilesLoader";

export function enterStorage(): void {
  void loadRecentFiles();
  void loadScanFolders();
}
