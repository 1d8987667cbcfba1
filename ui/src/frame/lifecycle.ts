import { callCommand, listenEvent, type Unlisten } from "../bridge";
import { resetSectionData } from "./sectionLoaders";
import { loadOverview } from "./overviewLoader";
import { loadPerformanceDetails, loadPerformanceDevices } from "../sections/performance/performanceLoader";
import { askWhetherAnUpgradeRuns, followUpgradeActivity } from "../shared/upgrades/upgradeActivity";
import { loadStartupItems } from "../sections/startup/startupLoader";
import { startDiskScanStore } from "../sections/storage/diskScanStore";
import { loadRecentFiles } from "../shared/recentFiles/recentFilesLoader";
import { leaveSection } from "./navigation";
import { frame } from "./state";
import { applyTheme, followOtherWindowTheme, readStoredTheme } from "./theme";
import { stopToastTimer } from "./toasts";

// The page's life cycle outside React: which window it is in, the main window's start
// sequence and its foreground polling. Each section's own loads live beside the section.

const BOOT_OVERLAY_MIN_MS = 2200;
const INITIAL_TELEMETRY_MIN_MS = 3050;
const POLL_INTERVAL_MS = 5000;
const POLL_FIRST_WAIT_MAX_MS = 3600;
const POLL_FRESH_MS = 500;

const timers = new Set<ReturnType<typeof setTimeout>>();
const cleanups: Array<() => void> = [];
let pollTimeout: ReturnType<typeof setTimeout> | null = null;
let pollInterval: ReturnType<typeof setInterval> | null = null;
let mainStarted = false;
let polling = false;

function later(ms: number, run: () => void): void {
  const timer = setTimeout(() => {
    timers.delete(timer);
    run();
  }, ms);
  timers.add(timer);
}

// ---------------------------------------------------------------- start sequence and polling

function loadStartRegistration(): void {
  callCommand("get_startup_registration").then(
    (reply) => frame.set({ startWithWindows: reply.enabled }),
    () => {},
  );
}

function runStartSequence(): void {
  frame.set({ startSequenceStarted: true });
  const began = Date.now();
  const firstLoad = loadOverview();
  const settleAfter = (minimum: number, apply: () => void) => {
    void firstLoad.then(() => {
      const wait = Math.max(0, minimum - (Date.now() - began));
      if (wait === 0) apply();
      else later(wait, apply);
    });
  };
  settleAfter(BOOT_OVERLAY_MIN_MS, () => frame.set({ bootOverlay: false }));
  settleAfter(INITIAL_TELEMETRY_MIN_MS, () => frame.set({ initialTelemetry: false }));
  later(150, () => {
    loadStartRegistration();
    void loadStartupItems();
  });
  later(300, () => void loadRecentFiles());
  later(550, () => void loadPerformanceDetails());
  later(800, () => void loadPerformanceDevices());
}

function pollTick(): void {
  void loadOverview();
  void loadPerformanceDevices();
}

function startPolling(): void {
  if (polling) return;
  polling = true;
  const sinceLast = Date.now() - frame.get().lastOverviewLoadAt;
  if (sinceLast > POLL_FRESH_MS) {
    void loadOverview();
    void loadPerformanceDetails();
    void loadPerformanceDevices();
  }
  const elapsed = Date.now() - frame.get().lastOverviewLoadAt;
  const wait = Math.max(0, Math.min(POLL_FIRST_WAIT_MAX_MS, POLL_INTERVAL_MS - elapsed));
  pollTimeout = setTimeout(() => {
    pollTimeout = null;
    pollTick();
    pollInterval = setInterval(pollTick, POLL_INTERVAL_MS);
  }, wait);
}

function stopPolling(): void {
  polling = false;
  if (pollTimeout !== null) clearTimeout(pollTimeout);
  if (pollInterval !== null) clearInterval(pollInterval);
  pollTimeout = null;
  pollInterval = null;
}

// ---------------------------------------------------------------- window routing

/** True while the page's window is not on screen (hidden, or minimized where the view tells). */
export function documentHidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

/** The foreground flag that the page's views follow: never true while the window is hidden. */
export function effectiveForeground(state: { foreground: boolean | null; pageHidden: boolean }): boolean | null {
  return state.pageHidden ? false : state.foreground;
}

/** Runs what the main window's page does once its label and foreground state are known. */
function updateMainPage(): void {
  const state = frame.get();
  if (state.label !== "main") return;
  if (!mainStarted) {
    mainStarted = true;
    callCommand("frontend_ready").catch(() => {});
    void startDiskScanStore();
  }
  // The foreground event is sent to both pages: a hidden window's page neither starts
  // nor keeps polling on the other window's word.
  if (effectiveForeground(state) === true) {
    if (!state.wasInForeground) frame.set({ wasInForeground: true });
    if (!frame.get().startSequenceStarted) runStartSequence();
    startPolling();
  } else {
    stopPolling();
  }
}

function setForeground(value: boolean): void {
  frame.set({ foreground: value });
  updateMainPage();
}

function setLabel(label: string): void {
  frame.set({ label });
  updateMainPage();
}

function followVisibility(): () => void {
  if (typeof document === "undefined") return () => {};
  const update = () => {
    const hidden = documentHidden();
    if (hidden === frame.get().pageHidden) return;
    frame.set({ pageHidden: hidden });
    updateMainPage();
  };
  update();
  document.addEventListener("visibilitychange", update);
  return () => document.removeEventListener("visibilitychange", update);
}

// ---------------------------------------------------------------- page start and stop

/** Starts the page: theme, events, window label, foreground state, debug flag. Returns a stop function. */
export function startPage(): () => void {
  applyTheme(readStoredTheme());
  cleanups.push(followOtherWindowTheme());
  cleanups.push(followVisibility());

  let foregroundEventSeen = false;
  const subscriptions: Promise<Unlisten>[] = [
    listenEvent("ondra://foreground-changed", (event) => {
      foregroundEventSeen = true;
      setForeground(event.payload);
    }),
    listenEvent("ondra://close-requested", (event) => {
      frame.set({ closeDialog: true, closeWithoutTray: event.payload?.trayIcon === false });
      void askWhetherAnUpgradeRuns();
    }),
    followUpgradeActivity(),
  ];
  cleanups.push(() => {
    for (const subscription of subscriptions) void subscription.then((unlisten) => unlisten(), () => {});
  });

  callCommand("get_current_window_label").then(
    (label) => {
      if (label !== "") setLabel(label);
    },
    () => setLabel("main"),
  );

  callCommand("is_current_window_foreground").then(
    (answer) => {
      if (!foregroundEventSeen) setForeground(answer);
    },
    () => {
      if (!foregroundEventSeen) setForeground(true);
    },
  );

  callCommand("get_debug_mode").then(
    (enabled) => frame.set({ debug: enabled }),
    () => {},
  );

  return stopPage;
}

/** Cancels every timer of the page, drops its subscriptions and the sections' data (page unload, tests). */
export function stopPage(): void {
  stopPolling();
  leaveSection();
  stopToastTimer();
  for (const timer of timers) clearTimeout(timer);
  timers.clear();
  while (cleanups.length > 0) cleanups.pop()?.();
  mainStarted = false;
  resetSectionData();
}
