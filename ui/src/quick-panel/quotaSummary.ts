// The quick panel's quota summary: the last list of providers that had a confirmed quota,
// kept across openings, read again while the panel is in the foreground.
import { callCommand, listenEvent } from "../bridge";
import {
  isAvailableProvider,
  PROVIDERS_STORAGE_KEY,
  readStored,
  USAGE_UPDATED_EVENT,
  usableProviders,
  writeStored,
  type ProviderUsage,
} from "../shared/quotas/quotas";
import { isObject } from "../lib/guards";
import { createStore } from "../lib/store";

export const SUMMARY_ATTEMPTS = 12;
export const SUMMARY_PAUSE_MS = 700;

export interface QuotaSummaryState {
  providers: ProviderUsage[];
  scanStatus: "running" | "ready" | string;
}

export const quotaSummary = createStore<QuotaSummaryState>(() => ({ providers: [], scanStatus: "ready" }));

/** Takes a list with its scan status: a list without anything available never hides one that has. */
export function takeProviders(list: unknown, scanStatus: unknown): void {
  const next = usableProviders(list);
  const status = typeof scanStatus === "string" ? scanStatus : quotaSummary.get().scanStatus;
  if (next.length === 0) {
    // No providers to show, but the refresh state still counts: the marker must not stay on.
    if (typeof scanStatus === "string") quotaSummary.set({ scanStatus });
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

/** Applies a report's providers (when it has a list) and its scan status (when it has one). */
function takeReport(value: unknown): void {
  if (isObject(value)) takeProviders(value.providers, value.scanStatus);
}

async function readOnce(): Promise<unknown> {
  return callCommand("get_subscription_usage", { forceRefresh: false });
}

function takeStorage(event: StorageEvent): void {
  if (event.key !== PROVIDERS_STORAGE_KEY || event.newValue === null) return;
  try {
    const list: unknown = JSON.parse(event.newValue);
    if (Array.isArray(list) && list.length > 0) takeProviders(list, quotaSummary.get().scanStatus);
  } catch {
    // Another window's unreadable value changes nothing here.
  }
}

/** The summary's start: the stored list at once, one read, the update event; the result stops the listeners. */
export function startQuotaSummary(): () => void {
  const stored = readStored(PROVIDERS_STORAGE_KEY);
  if (Array.isArray(stored) && stored.length > 0) quotaSummary.set({ providers: usableProviders(stored) });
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
      let answer: unknown;
      try {
        answer = await readOnce();
      } catch {
        if (!stopped) quotaSummary.set({ scanStatus: "ready" });
        return;
      }
      if (stopped) return;
      takeReport(answer);
      if (isObject(answer) && answer.scanStatus === "running") {
        await pause(SUMMARY_PAUSE_MS);
        continue;
      }
      // An answer that says nothing of its state ends the loop as a finished refresh.
      if (quotaSummary.get().scanStatus === "running") quotaSummary.set({ scanStatus: "ready" });
      return;
    }
  })();
  return () => {
    stopped = true;
  };
}
