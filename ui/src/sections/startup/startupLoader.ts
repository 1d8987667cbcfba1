import { callCommand } from "../../bridge";
import { frame } from "../../frame/state";

/** Reads the start-up entries; the overview's count follows the list. */
export async function loadStartupItems(): Promise<void> {
  try {
    const reply = await callCommand("list_startup_items");
    const items = Array.isArray(reply) ? reply : [];
    frame.set((state) => ({
      startupItems: items,
      startupItemsLoaded: true,
      overview: state.overview ? { ...state.overview, startupItemCount: items.length } : null,
    }));
  } catch {
    frame.set({ startupItems: [], startupItemsLoaded: false });
  }
}

export function enterStartup(): void {
  void loadStartupItems();
}
