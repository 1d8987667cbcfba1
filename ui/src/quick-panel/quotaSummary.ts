// The quick panel's quota summary: the last list of providers that had a confirmed quota,
// kept across openings, read again while the panel is in the foreground.
import { callCommand, listenEvent } from "../bridge";
import {
  isAvailableProvider,
  isProviderUsage,
  PROVIDERS_STORAGE_KEY,
  readStored,
  USAGE_UPDATED_EVENT,
  writeStored,
  type ProviderUsage,
  type SubscriptionUsageReport,
} from "../shared/quotas/quotas";
import { createStore } from "../lib/store";

export const SUMMARY_ATTEMPTS = 12;
export const SUMMARY_PAUSE_MS = 700;

export interface QuotaSummaryState {
  providers: ProviderUsage[];
  scanStatus: "running" | "ready" | string;
}

export const quotaSummary = createStore<QuotaSummaryState>(() => ({ providers: [], scanStatus: "ready" }));

/** A stored list as the summary keeps it: providers of the back end's shape, at least one. */
function isStoredList(value: unknown): value is ProviderUsage[] {
  return Array.isArray(value) && value.length > 0 && value.every(isProviderUsage);
}

/** Takes a list with its scan status: a list without anything available never hides one that has. */
export function takeProviders(next: ProviderUsage[], status: string): void {
  if (next.length === 0) {
    // No providers to show, but the refresh state still counts: the marker must not stay on.
    quotaSummary.set({ scanStatus: status });
    return;
  }
  if (next.some(isAvailableProvider)) {
    quotaSummary.set({ providers: next, scanStatus: status });
    writeStored(PROVIDERS_STORAGE_KEY, next);
    return;
  }
  const shownHasAvailable = quotaSummary.get().providers.some(isAvailableProvider);
  quotaSummary.set(shownHasAvailable ? { scanStatus: status } : { providers: next, scanStatus: status });
}

/** Applies a report's providers and its scan status. */
function takeReport(report: SubscriptionUsageReport): void {
  takeProviders(report.providers, report.scanStatus);
}

async function readOnce(): Promise<SubscriptionUsageReport> {
  return callCommand("get_subscription_usage", { forceRefresh: false });
}

function takeStorage(event: StorageEvent): void {
  if (event.key !== PROVIDERS_STORAGE_KEY || event.newValue === null) return;
  try {
    const list: unknown = JSON.parse(event.newValue);
    if (isStoredList(list)) takeProviders(list, quotaSummary.get().scanStatus);
  } catch {
    // Another window's unreadable value changes nothing here.
  }
}

/** The summary's start: the stored list at once, one read, the update event; the result stops the listeners. */
export function startQuotaSummary(): () => void {
  const stored = readStored(PROVIDERS_STORAGE_KEY);
  if (isStoredList(stored)) quotaSummary.set({ providers: stored });
  let live = true;
  let unlisten: (() => void) | null = null;
  void listenEvent(USAGE_UPDATED_EVENT, (event) => {
    if (live) takeReport(event.payload);
  }).then((stop) => {
    if (live) unlisten = stop;
    else stop();
  });
  window.addEventListener("storage", takeStorage);
  readOnce().then(
    (answer) => live && takeReport(answer),
    () => {},
  );
  return () => {
    live = false;
    unlisten?.();
    window.removeEventListener("storage", takeStorage);
  };
}

const pause = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

/** The foreground loop: up to 12 reads 700 ms apart while the refresh runs; the result stops it. */
export function startSummaryLoop(): () => void {
  let stopped = false;
  void (async () => {
    quotaSummary.set({ scanStatus: "running" });
    for (let attempt = 0; attempt < SUMMARY_ATTEMPTS && !stopped; attempt++) {
      let answer: SubscriptionUsageReport;
      try {
        answer = await readOnce();
      } catch {
        if (!stopped) quotaSummary.set({ scanStatus: "ready" });
        return;
      }
      if (stopped) return;
      takeReport(answer);
      if (answer.scanStatus === "running") {
        await pause(SUMMARY_PAUSE_MS);
        continue;
      }
      return;
    }
  })();
  return () => {
    stopped = true;
  };
}
