import { callCommand } from "../../bridge";
import { isObject } from "../../lib/guards";
import { pushSample } from "../../lib/series";
import { performanceReadings } from "./performanceStore";

export async function loadPerformanceDetails(): Promise<void> {
  try {
    const reply = await callCommand("get_performance_details");
    if (isObject(reply)) performanceReadings.set({ details: reply });
  } catch {
    // The performance view keeps what it had.
  }
}

function rate(adapter: unknown, key: string): number | null {
  if (!isObject(adapter)) return null;
  const measured = adapter[key];
  const value = isObject(measured) ? measured.value : null;
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

/** Reads the device snapshot and, when any adapter measured a rate, extends the network histories. */
export async function loadPerformanceDevices(): Promise<void> {
  let reply: unknown;
  try {
    reply = await callCommand("get_performance_devices");
  } catch {
    return;
  }
  if (!isObject(reply)) return;
  const measuredAdapters = isObject(reply.adapters) ? reply.adapters.value : null;
  const adapters = Array.isArray(measuredAdapters) ? measuredAdapters : [];
  let down = 0;
  let up = 0;
  let any = false;
  for (const adapter of adapters) {
    const received = rate(adapter, "receivedBps");
    const sent = rate(adapter, "sentBps");
    if (received !== null) {
      down += received;
      any = true;
    }
    if (sent !== null) {
      up += sent;
      any = true;
    }
  }
  performanceReadings.set((state) => ({
    deviceSnapshot: reply as Record<string, unknown>,
    ...(any
      ? {
          downloadHistory: pushSample(state.downloadHistory, Math.round(down)),
          uploadHistory: pushSample(state.uploadHistory, Math.round(up)),
        }
      : {}),
  }));
}

export function enterPerformance(): void {
  void loadPerformanceDetails();
  void loadPerformanceDevices();
}
