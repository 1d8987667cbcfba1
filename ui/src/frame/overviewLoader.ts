import { shown } from "../lib/machineText";
import { callCommand } from "../bridge";
import { frame, setStatusLine, type SystemOverview } from "./state";
import { pushSample } from "../lib/series";

/** A share limited to 0 … 100; NaN (a gap in the series) when the back end could not measure it. */
function clampPercent(value: number | null): number {
  return value !== null && Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : Number.NaN;
}

function memoryPercent(overview: SystemOverview): number {
  const used = overview.memoryUsedGb;
  const total = overview.memoryTotalGb;
  return total !== null && total > 0 && used !== null ? Math.round((used / total) * 100) : Number.NaN;
}

let loadsOut = 0;

// An idle machine often answers the same process list twice: keeping the earlier list lets
// the views that draw it skip the redraw.
function keepUnchangedProcesses(previous: SystemOverview | null, next: SystemOverview): SystemOverview {
  if (!previous || JSON.stringify(previous.topProcesses) !== JSON.stringify(next.topProcesses)) return next;
  return { ...next, topProcesses: previous.topProcesses };
}

/** Reads the overview snapshot and extends the three sample series. Never rejects. */
export async function loadOverview(): Promise<void> {
  loadsOut += 1;
  frame.set({ lastOverviewLoadAt: Date.now(), overviewLoading: true });
  let overview: SystemOverview;
  try {
    overview = await callCommand("get_system_overview");
  } catch {
    setStatusLine(shown("Telemetria indisponível."));
    return;
  } finally {
    loadsOut -= 1;
    if (loadsOut === 0) frame.set({ overviewLoading: false });
  }
  frame.set((state) => ({
    overview: keepUnchangedProcesses(state.overview, overview),
    statusLine: shown(""),
    cpuSeries: pushSample(state.cpuSeries, clampPercent(overview.cpuPercent)),
    memorySeries: pushSample(state.memorySeries, memoryPercent(overview)),
    gpuSeries: pushSample(state.gpuSeries, clampPercent(overview.gpuPercent)),
  }));
}
