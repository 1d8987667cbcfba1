import { callCommand } from "../../bridge";
import type { DeviceSnapshot, NetworkAdapter } from "../../contract.generated";
import { pushSample } from "../../lib/series";
import { performanceReadings } from "./performanceStore";

export async function loadPerformanceDetails(): Promise<void> {
  try {
    performanceReadings.set({ details: await callCommand("get_performance_details") });
  } catch {
    // The performance view keeps what it had.
  }
}

/** A rate the adapter measured; none where it could not. */
function rate(measured: NetworkAdapter["receivedBps"]): number | null {
  return measured.value !== null && Number.isFinite(measured.value) ? measured.value : null;
}

/** Reads the device snapshot and, when any adapter measured a rate, extends the network histories. */
export async function loadPerformanceDevices(): Promise<void> {
  let snapshot: DeviceSnapshot;
  try {
    snapshot = await callCommand("get_performance_devices");
  } catch {
    return;
  }
  let down = 0;
  let up = 0;
  let any = false;
  for (const adapter of snapshot.adapters.value ?? []) {
    const received = rate(adapter.receivedBps);
    const sent = rate(adapter.sentBps);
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
    deviceSnapshot: snapshot,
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
