import { shown } from "../../lib/machineText";
import { callCommand } from "../../bridge";
import { frame, setStatusLine } from "../../frame/state";
import { createStore } from "../../lib/store";
import { applySwitch, itemKey, type StartupItem, type StartupSort } from "./startupModel";

/** Reads the start-up entries; the overview's count follows the list. A list that could not be
 * read keeps its reason, which the page shows instead of an empty list. */
export async function loadStartupItems(): Promise<void> {
  frame.set({ startupItemsReading: true });
  try {
    const items = await callCommand("list_startup_items");
    frame.set((state) => ({
      startupItems: items,
      startupItemsLoaded: true,
      startupItemsReading: false,
      startupItemsFailure: null,
      overview: state.overview ? { ...state.overview, startupItemCount: items.length } : null,
    }));
  } catch (error) {
    frame.set({
      startupItems: [],
      startupItemsLoaded: false,
      startupItemsReading: false,
      startupItemsFailure: failureText(error),
    });
  }
}

function failureText(error: unknown): string {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  return text.trim() || LIST_UNREAD;
}

const LIST_UNREAD = "Não foi possível ler os itens de inicialização.";

export function enterStartup(): void {
  void loadStartupItems();
}

/** What the start-up page keeps besides the list: kept while the user visits other sections. */
export interface StartupPageState {
  search: string;
  sort: StartupSort;
  /** Keys of the entries whose switch is waiting for its answer. */
  switching: string[];
  /** The entry whose last switch was refused, with the reason shown beside its switch. */
  refusal: { key: string; text: string } | null;
}

export const startupPage = createStore<StartupPageState>(() => ({ search: "", sort: "recommended", switching: [], refusal: null }));

const SWITCH_REFUSED = "Não foi possível alterar este item de inicialização.";

export function setStartupSearch(search: string): void {
  startupPage.set({ search });
}

export function setStartupSort(sort: StartupSort): void {
  startupPage.set({ sort });
}

/** Switches one entry; its box shows the new state only once the back end has written it. */
export async function switchStartupItem(item: StartupItem, enabled: boolean): Promise<void> {
  const key = itemKey(item);
  startupPage.set((state) => ({
    switching: [...state.switching, key],
    refusal: state.refusal?.key === key ? null : state.refusal,
  }));
  try {
    const reply = await callCommand("set_startup_item_enabled", { name: item.name, origin: item.origin, enabled });
    frame.set((state) => ({ startupItems: applySwitch(state.startupItems, item, reply.enabled) }));
  } catch {
    // The status line ends the workspace, often below the fold; the reason is also shown
    // beside the switch the user just turned.
    setStatusLine(shown(SWITCH_REFUSED));
    startupPage.set({ refusal: { key, text: SWITCH_REFUSED } });
  } finally {
    startupPage.set((state) => ({ switching: state.switching.filter((entry) => entry !== key) }));
  }
}
