import { shown, filterKey } from "../../lib/machineText";
import { callCommand } from "../../bridge";
import { refreshMachineData } from "../../frame/actions";
import { setStatusLine } from "../../frame/state";
import { showToast } from "../../frame/toasts";
import { createStore } from "../../lib/store";
import { takeScanFolders } from "./recentFileListStore";
import type { RecentFile } from "../../contract.generated";

export type { RecentFile };

export type RecentSort = "recent" | "oldest" | "name" | "size";

/** The panel's own page state: kept while the application runs. */
export const recentPanel = createStore(() => ({
  search: "",
  filter: "",
  sort: "recent" as RecentSort,
  newFolder: "",
  folderBusy: false,
}));

// The back end files compressed archives with installers under "installer", so the
// "Arquivos compactados" option selects those.
const FILTER_CATEGORY: Record<string, string> = { archive: "installer" };

const collator = new Intl.Collator("pt-BR");

/** The files the panel shows: kept by category and text, then sorted; ties keep the back end's order. */
export function shownRecentFiles(files: RecentFile[], search: string, filter: string, sort: RecentSort): RecentFile[] {
  const text = filterKey(search.trim());
  const category = FILTER_CATEGORY[filter] ?? filter;
  const kept = files.filter(
    (file) =>
      (category === "" || file.category === category) &&
      (text === "" || filterKey(`${file.name} ${file.path}`).includes(text)),
  );
  const order: Record<RecentSort, (a: RecentFile, b: RecentFile) => number> = {
    recent: (a, b) => b.modifiedAtUnixMs - a.modifiedAtUnixMs,
    oldest: (a, b) => a.modifiedAtUnixMs - b.modifiedAtUnixMs,
    name: (a, b) => collator.compare(a.name, b.name),
    size: (a, b) => b.sizeBytes - a.sizeBytes,
  };
  return [...kept].sort(order[sort]);
}

export async function openRecentFile(path: string, location: boolean): Promise<void> {
  try {
    await callCommand(location ? "open_recent_file_location" : "open_recent_file", { path });
  } catch {
    setStatusLine(shown("Não foi possível abrir esse item."));
  }
}

function toastText(error: unknown, fallback: string): string {
  return typeof error === "string" ? error : fallback;
}

function refreshAfterFolderChange(): void {
  void refreshMachineData();
}

export async function addScanFolder(input: string): Promise<boolean> {
  const path = input.trim();
  if (path === "") return false;
  recentPanel.set({ folderBusy: true });
  try {
    const reply = await callCommand("add_custom_scan_folder", { path });
    takeScanFolders(reply);
    showToast("success", shown(`Pasta adicionada: ${path}`), 3000);
    refreshAfterFolderChange();
    return true;
  } catch (error) {
    showToast("error", shown(toastText(error, "Não foi possível adicionar a pasta.")), 4000);
    return false;
  } finally {
    recentPanel.set({ folderBusy: false });
  }
}

export async function removeScanFolder(path: string): Promise<void> {
  recentPanel.set({ folderBusy: true });
  try {
    const reply = await callCommand("remove_custom_scan_folder", { path });
    takeScanFolders(reply);
    showToast("info", shown(`Pasta removida: ${path}`), 3000);
    refreshAfterFolderChange();
  } catch (error) {
    showToast("error", shown(toastText(error, "Não foi possível remover a pasta.")), 4000);
  } finally {
    recentPanel.set({ folderBusy: false });
  }
}
