import type { DeviceSnapshot, PerformanceDetails } from "../../contract.generated";
import { createStore } from "../../lib/store";

/**
 * What only the performance view shows: the hardware details, the device snapshot and the
 * network rate histories. The processor, memory and graphics series are page-wide (frame store).
 */
export interface PerformanceReadingsState {
  details: PerformanceDetails | null;
  deviceSnapshot: DeviceSnapshot | null;
  downloadHistory: number[];
  uploadHistory: number[];
}

export const performanceReadings = createStore<PerformanceReadingsState>(() => ({
  details: null,
  deviceSnapshot: null,
  downloadHistory: [],
  uploadHistory: [],
}));
