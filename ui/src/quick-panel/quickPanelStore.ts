import { callCommand } from "../bridge";
import type { SystemOverview } from "../frame/state";
import { createStore } from "../lib/store";
import { usableSensors, type ThermalSensor } from "../lib/sensors";
import type { ProcessGroup } from "../shared/processes/processGroups";

// The quick panel's own state and reads. It reads only while its window is in the
// foreground: the overview at once and every 5 s, the details 1.2 s in and every 15 s.

export const OVERVIEW_INTERVAL_MS = 5000;
export const DETAILS_FIRST_MS = 1200;
export const DETAILS_INTERVAL_MS = 15000;
export const HISTORY_LENGTH = 20;
export const TOP_PROCESS_COUNT = 5;
const END_FAILURE = "O Windows não permitiu fechar este aplicativo.";

export interface QuickPanelState {
  overview: SystemOverview | null;
  cpuSamples: number[];
  memorySamples: number[];
  sensors: ThermalSensor[];
  confirm: ProcessGroup | null;
  endingId: number | null;
  endError: string;
  /** "SAIR" was pressed while an upgrade runs: the panel says that it goes on first. */
  confirmExit: boolean;
}

export const quickPanel = createStore<QuickPanelState>(() => ({
  overview: null,
  cpuSamples: [],
  memorySamples: [],
  sensors: [],
  confirm: null,
  endingId: null,
  endError: "",
  confirmExit: false,
}));

/** A figure the back end sends as null when it could not measure it, or none before the first answer. */
function isNumber(value: number | null | undefined): value is number {
  return typeof value === "number" && !Number.isNaN(value);
}

/** The processor load limited to 0 … 100; NaN when the answer has none. */
export function cpuLoad(overview: SystemOverview): number {
  return isNumber(overview.cpuPercent) ? Math.min(100, Math.max(0, overview.cpuPercent)) : NaN;
}

/** A used/total share as a whole percentage; undefined without a positive total. */
export function sharePercent(used: number | null | undefined, total: number | null | undefined): number | undefined {
  if (!isNumber(total) || total <= 0 || !isNumber(used)) return undefined;
  return Math.round((used / total) * 100);
}

/** The graphics load limited to 0 … 100; undefined when it is not a finite number. */
export function gpuLoad(overview: SystemOverview): number | undefined {
  const value = overview.gpuPercent;
  return value !== null && Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : undefined;
}

function keepLast(samples: number[], sample: number): number[] {
  return [...samples, sample].slice(-HISTORY_LENGTH);
}

/** Applies an overview answer: an empty process list keeps the shown one. */
export function applyOverview(next: SystemOverview): void {
  quickPanel.set((state) => {
    const keepList = next.topProcesses.length === 0 && state.overview !== null;
    const memory = sharePercent(next.memoryUsedGb, next.memoryTotalGb) ?? NaN;
    return {
      overview: keepList ? { ...next, topProcesses: state.overview!.topProcesses } : next,
      cpuSamples: keepLast(state.cpuSamples, cpuLoad(next)),
      memorySamples: keepLast(state.memorySamples, memory),
    };
  });
}

export async function readOverview(): Promise<void> {
  try {
    applyOverview(await callCommand("get_system_overview"));
  } catch {
    // A failed read keeps the last answer.
  }
}

export async function readDetails(): Promise<void> {
  try {
    const reply = await callCommand("get_performance_details");
    quickPanel.set({ sensors: usableSensors(reply.thermalSensors) });
  } catch {
    // A failed read keeps the last sensors.
  }
}

/** Starts the foreground reads; the returned function stops every timer. */
export function startForegroundReads(): () => void {
  void readOverview();
  const overviewTimer = setInterval(() => void readOverview(), OVERVIEW_INTERVAL_MS);
  let detailsTimer: ReturnType<typeof setInterval> | null = null;
  const firstDetails = setTimeout(() => {
    void readDetails();
    detailsTimer = setInterval(() => void readDetails(), DETAILS_INTERVAL_MS);
  }, DETAILS_FIRST_MS);
  return () => {
    clearInterval(overviewTimer);
    clearTimeout(firstDetails);
    if (detailsTimer !== null) clearInterval(detailsTimer);
  };
}

/** The first five groups of the answer, in the order received. */
export function topGroups(overview: SystemOverview | null): ProcessGroup[] {
  if (!overview) return [];
  return overview.topProcesses.slice(0, TOP_PROCESS_COUNT);
}

export function askToEnd(group: ProcessGroup): void {
  quickPanel.set({ confirm: group, endError: "" });
}

export function cancelEnd(): void {
  if (quickPanel.get().endingId !== null) return;
  quickPanel.set({ confirm: null, endError: "" });
}

/** Ends the group being confirmed; a refusal stays in the confirmation. */
export async function confirmEnd(): Promise<void> {
  const group = quickPanel.get().confirm;
  if (!group || quickPanel.get().endingId !== null) return;
  quickPanel.set({ endingId: group.id, endError: "" });
  try {
    await callCommand("terminate_process", { id: group.id });
  } catch (failure) {
    quickPanel.set({ endingId: null, endError: typeof failure === "string" ? failure : END_FAILURE });
    return;
  }
  quickPanel.set((state) => ({
    endingId: null,
    confirm: null,
    overview: state.overview
      ? { ...state.overview, topProcesses: state.overview.topProcesses.filter((entry) => entry.id !== group.id) }
      : null,
  }));
  void readOverview();
}
