import { shown } from "../../lib/machineText";
import { callCommand } from "../../bridge";
import { loadOverview } from "../../frame/overviewLoader";
import { frame } from "../../frame/state";
import { showToast } from "../../frame/toasts";
import { createStore } from "../../lib/store";
import { mainName, type ProcessGroup } from "../../shared/processes/processGroups";

const SUCCESS_TOAST_MS = 2500;
const FAILURE_TOAST_MS = 4000;
/** Gives Windows a moment before the overview is read again. */
const RELOAD_AFTER_END_MS = 500;
const FALLBACK_FAILURE = "O Windows não permitiu fechar este aplicativo.";

export interface EndState {
  /** The group whose confirmation dialog is open. */
  dialog: ProcessGroup | null;
  /** The `id` of the group being ended. */
  endingId: number | null;
}

export const endState = createStore<EndState>(() => ({ dialog: null, endingId: null }));

export function openEndDialog(group: ProcessGroup): void {
  endState.set({ dialog: group });
}

export function closeEndDialog(): void {
  if (endState.get().endingId !== null) return;
  endState.set({ dialog: null });
}

/** Ends the group of the open dialog; the dialog closes only when Windows did it. */
export async function confirmEnd(): Promise<void> {
  const group = endState.get().dialog;
  if (!group || endState.get().endingId !== null) return;
  const { id } = group;
  endState.set({ endingId: id });
  try {
    await callCommand("terminate_process", { id });
  } catch (failure) {
    endState.set({ endingId: null });
    const text = typeof failure === "string" && failure.trim() !== "" ? failure : FALLBACK_FAILURE;
    showToast("error", shown(text), FAILURE_TOAST_MS);
    return;
  }
  frame.set((state) =>
    state.overview
      ? {
          overview: {
            ...state.overview,
            topProcesses: state.overview.topProcesses.filter((entry) => entry.id !== id),
          },
        }
      : {},
  );
  showToast("success", shown(`${mainName(group)} foi fechado`), SUCCESS_TOAST_MS);
  endState.set({ dialog: null, endingId: null });
  setTimeout(() => void loadOverview(), RELOAD_AFTER_END_MS);
}
