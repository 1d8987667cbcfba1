// Which package upgrades run now, as the pages of both windows learn it: every progress event
// of a run marks its id running until its final phase, and the page that sent an upgrade also
// ends it when the command answers (a run whose end could not be read sends no final phase).
// A page that loaded while a run was already on saw none of this, so before quitting the page
// also asks the back end. Quitting then says that the upgrade goes on: winget and its installer
// run to their end without the program.
import { callCommand, listenEvent, type Unlisten } from "../../bridge";
import { createStore } from "../../lib/store";

import type { UpgradeProgress } from "../../contract.generated";

export type { UpgradeProgress };

export const UPGRADE_PROGRESS_EVENT = "winget-upgrade-progress" as const;

export interface UpgradeActivity {
  /** Ids of the runs still on; "*" for the run that upgrades everything. */
  running: string[];
  /** The back end's last word that a run is on, for runs this page did not see begin. */
  hostSaysRunning: boolean;
}

export const upgradeActivity = createStore<UpgradeActivity>(() => ({ running: [], hostSaysRunning: false }));

export const UPGRADE_GOES_ON_TITLE = "Uma atualização está em andamento.";
export const UPGRADE_GOES_ON_TEXT =
  "Se você fechar o Ondra, o winget e o instalador continuarão até o fim por conta própria.";

const FINAL_PHASES: ReadonlySet<string> = new Set(["timeout", "finished", "failed"]);

export function upgradeRunning(state: UpgradeActivity): boolean {
  return state.running.length > 0 || state.hostSaysRunning;
}

/** Asks the back end whether a run is on; a failed answer leaves what the page knew. */
export async function askWhetherAnUpgradeRuns(): Promise<boolean> {
  try {
    const running = await callCommand("is_upgrade_running");
    upgradeActivity.set({ hostSaysRunning: running });
  } catch {
    // The page's own record stands.
  }
  return upgradeRunning(upgradeActivity.get());
}

export function noteUpgradeStarted(id: string): void {
  upgradeActivity.set((s) => (s.running.includes(id) ? {} : { running: [...s.running, id] }));
}

export function noteUpgradeEnded(id: string): void {
  upgradeActivity.set((s) => (s.running.includes(id) ? { running: s.running.filter((entry) => entry !== id) } : {}));
}

export function noteUpgradeProgress(progress: UpgradeProgress): void {
  if (!FINAL_PHASES.has(progress.phase)) return noteUpgradeStarted(progress.id);
  noteUpgradeEnded(progress.id);
  // The run the back end told of may be the one that ended.
  if (upgradeActivity.get().hostSaysRunning) void askWhetherAnUpgradeRuns();
}

/** Follows the upgrade events for the life of the page. */
export function followUpgradeActivity(): Promise<Unlisten> {
  return listenEvent(UPGRADE_PROGRESS_EVENT, ({ payload }) => noteUpgradeProgress(payload));
}
