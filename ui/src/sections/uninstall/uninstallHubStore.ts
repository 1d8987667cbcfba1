// The state of the uninstall view and what changes it: the list of installed programs with its
// filter, and the dialog that walks one program through its uninstaller and the residue it
// left. The view starts it when it is shown and drops it when it is left, so every visit
// reads the list afresh, and an answer that arrives after the view was left is ignored.
import { callCommand } from "../../bridge";
import { createStore } from "../../lib/store";
import {
  checkablePaths,
  errorText,
  mergeCleanup,
  toggleSubtree,
  topLevelChecked,
  type InstalledApp,
  type InstalledAppsReport,
  type RegistryResidue,
  type ResidueCleanupResult,
  type ResidueFolderNode,
  type UninstallCapabilities,
  type UninstallRunResult,
  type UninstallSessionInfo,
} from "./uninstallModel";

export type Step = "restore" | "running" | "registry" | "folders" | "done";
export type LoadStatus = "idle" | "loading" | "ready";

/** One program's way through the dialog: its session, the uninstaller's run and the residue checked. */
interface DialogState {
  selected: InstalledApp | null;
  session: UninstallSessionInfo | null;
  step: Step;
  restoreWanted: boolean;
  messages: string[];
  run: UninstallRunResult | null;
  checkedKeys: ReadonlySet<string>;
  checkedFolders: ReadonlySet<string>;
  expanded: ReadonlySet<string>;
  cleanup: ResidueCleanupResult | null;
  dialogError: string;
}

export interface UninstallHubState extends DialogState {
  /** A removal is out; it outlives a closed dialog until its answer arrives. */
  removing: boolean;
  report: InstalledAppsReport | null;
  status: LoadStatus;
  listError: string;
  filter: string;
  capabilities: UninstallCapabilities | null;
}

const closedDialog = (): DialogState => ({
  selected: null,
  session: null,
  step: "restore",
  restoreWanted: true,
  messages: [],
  run: null,
  checkedKeys: new Set(),
  checkedFolders: new Set(),
  expanded: new Set(),
  cleanup: null,
  dialogError: "",
});

export const uninstallHub = createStore<UninstallHubState>(() => ({
  report: null,
  status: "idle",
  listError: "",
  filter: "",
  capabilities: null,
  removing: false,
  ...closedDialog(),
}));

// Each time the view is shown is one generation; answers of an earlier one are dropped.
let generation = 0;

/** Whether the view that asked is still the one shown. */
function stillShown(asked: number): boolean {
  return asked === generation;
}

export async function loadInstalledApps(forceRefresh: boolean): Promise<void> {
  const asked = generation;
  // A refresh keeps the list on screen; only the first read shows the loading state.
  if (uninstallHub.get().status !== "ready") uninstallHub.set({ status: "loading" });
  uninstallHub.set({ listError: "" });
  try {
    const report = await callCommand("list_installed_apps", { forceRefresh });
    if (stillShown(asked)) uninstallHub.set({ report });
  } catch (error) {
    if (stillShown(asked)) uninstallHub.set({ listError: errorText(error) });
  }
  if (stillShown(asked)) uninstallHub.set({ status: "ready" });
}

/** The view was shown: read the list and what this machine allows before an uninstall. */
export function enterUninstallHub(): void {
  generation += 1;
  const asked = generation;
  void loadInstalledApps(false);
  callCommand("get_uninstall_capabilities").then(
    (capabilities) => {
      if (stillShown(asked)) uninstallHub.set({ capabilities });
    },
    () => {
      if (stillShown(asked)) uninstallHub.set({ capabilities: null });
    },
  );
}

/** The view was left: what it showed goes, and answers still out are ignored. */
export function leaveUninstallHub(): void {
  generation += 1;
  uninstallHub.reset();
}

export function setProgramFilter(filter: string): void {
  uninstallHub.set({ filter });
}

export async function openUninstallDialog(app: InstalledApp): Promise<void> {
  const asked = generation;
  uninstallHub.set({ dialogError: "", listError: "", session: null, run: null, cleanup: null, step: "restore" });
  try {
    const session = await callCommand("start_uninstall_session", { appId: app.id });
    if (stillShown(asked)) uninstallHub.set({ session, selected: app });
  } catch (error) {
    if (stillShown(asked)) uninstallHub.set({ listError: errorText(error) });
  }
}

/** Closing gives the session back; the next program starts the dialog from its first step. */
export function closeUninstallDialog(): void {
  const { session } = uninstallHub.get();
  if (session) callCommand("cancel_uninstall_session", { sessionToken: session.token }).catch(() => undefined);
  uninstallHub.set(closedDialog());
}

export function setRestoreWanted(restoreWanted: boolean): void {
  uninstallHub.set({ restoreWanted });
}

export function showStep(step: Step): void {
  uninstallHub.set({ step });
}

export async function runUninstaller(): Promise<void> {
  const asked = generation;
  const { session, restoreWanted } = uninstallHub.get();
  if (!session) return;
  uninstallHub.set({ step: "running", dialogError: "", messages: ["O desinstalador do fabricante foi aberto. Aguarde…"] });
  try {
    const run = await callCommand("run_app_uninstaller", {
      sessionToken: session.token,
      createRestorePoint: restoreWanted,
    });
    if (stillShown(asked)) {
      uninstallHub.set({ run, session: { ...session, targets: run.targets }, step: "registry", messages: run.messages });
    }
  } catch (error) {
    if (stillShown(asked)) {
      uninstallHub.set({ step: "registry", messages: ["O desinstalador não pôde ser executado."], dialogError: errorText(error) });
    }
  }
}

/** Removes the chosen residue; the summary gathers every removal of the dialog. Answers whether it ran. */
async function removeResidue(registryIds: string[], folderPaths: string[]): Promise<boolean> {
  const asked = generation;
  const { session } = uninstallHub.get();
  if (!session) return false;
  uninstallHub.set({ removing: true, dialogError: "" });
  let removed = false;
  try {
    const result = await callCommand("cleanup_uninstall_residue", {
      sessionToken: session.token,
      registryIds,
      folderPaths,
    });
    if (stillShown(asked)) {
      uninstallHub.set((state) => ({ cleanup: mergeCleanup(state.cleanup, result) }));
      removed = true;
    }
  } catch (error) {
    if (stillShown(asked)) uninstallHub.set({ dialogError: errorText(error) });
  }
  if (stillShown(asked)) uninstallHub.set({ removing: false });
  return removed;
}

export async function removeCheckedKeys(): Promise<void> {
  if (await removeResidue([...uninstallHub.get().checkedKeys], [])) uninstallHub.set({ checkedKeys: new Set() });
}

/** Removing folders ends the dialog's work: the list is read again without the program. */
export async function removeCheckedFolders(folders: ResidueFolderNode[]): Promise<void> {
  if (!(await removeResidue([], topLevelChecked(folders, uninstallHub.get().checkedFolders)))) return;
  uninstallHub.set({ checkedFolders: new Set(), step: "done" });
  void loadInstalledApps(true);
}

function toggled(set: ReadonlySet<string>, value: string): Set<string> {
  const next = new Set(set);
  if (next.has(value)) next.delete(value);
  else next.add(value);
  return next;
}

/** "MARCAR TODAS": every key another program does not also use. */
export function checkAllKeys(keys: RegistryResidue[]): void {
  uninstallHub.set({ checkedKeys: new Set(keys.filter((key) => !key.blockedReason).map((key) => key.id)) });
}

export function toggleKey(id: string): void {
  uninstallHub.set((state) => ({ checkedKeys: toggled(state.checkedKeys, id) }));
}

export function checkAllFolders(folders: ResidueFolderNode[]): void {
  uninstallHub.set({ checkedFolders: new Set(checkablePaths(folders)) });
}

export function toggleFolder(node: ResidueFolderNode): void {
  uninstallHub.set((state) => ({ checkedFolders: toggleSubtree(node, state.checkedFolders) }));
}

export function uncheckKeys(): void {
  uninstallHub.set({ checkedKeys: new Set() });
}

export function uncheckFolders(): void {
  uninstallHub.set({ checkedFolders: new Set() });
}

export function toggleExpanded(node: ResidueFolderNode): void {
  uninstallHub.set((state) => ({ expanded: toggled(state.expanded, node.path) }));
}
