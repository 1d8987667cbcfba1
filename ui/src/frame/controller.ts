import { callCommand, listenEvent, type Unlisten } from "../bridge";
import { startDiskScanStore } from "../sections/storage/diskScanStore";
import type { SectionId } from "./sections";
import { frame, setStatusLine, showToast, type SystemOverview } from "./state";
import { applyTheme, followOtherWindowTheme, readStoredTheme } from "./theme";

// The frame's behaviour outside React: window routing, the start sequence,
// foreground polling, the loaders and the header actions. Views call these;
// the components only draw the state in `frame`.

const SERIES_LENGTH = 30;
const BOOT_OVERLAY_MIN_MS = 2200;
const INITIAL_TELEMETRY_MIN_MS = 3050;
const POLL_INTERVAL_MS = 5000;
const POLL_FIRST_WAIT_MAX_MS = 3600;
const POLL_FRESH_MS = 500;
const DEBUG_REFRESH_MS = 2000;

const timers = new Set<ReturnType<typeof setTimeout>>();
const cleanups: Array<() => void> = [];
let pollTimeout: ReturnType<typeof setTimeout> | null = null;
let pollInterval: ReturnType<typeof setInterval> | null = null;
let debugInterval: ReturnType<typeof setInterval> | null = null;
let mainStarted = false;
let polling = false;
let debugLoadInFlight = false;

function later(ms: number, run: () => void): void {
  const timer = setTimeout(() => {
    timers.delete(timer);
    run();
  }, ms);
  timers.add(timer);
}

function pushSample(series: number[], value: number): number[] {
  const next = [...series, value];
  return next.length > SERIES_LENGTH ? next.slice(next.length - SERIES_LENGTH) : next;
}

function clampPercent(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : Number.NaN;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// ---------------------------------------------------------------- loaders

/** Reads the overview snapshot and extends the three sample series. Never rejects. */
export async function loadOverview(): Promise<void> {
  frame.set({ lastOverviewLoadAt: Date.now() });
  let reply: unknown;
  try {
    reply = await callCommand("get_system_overview");
  } catch {
    setStatusLine("Telemetria indisponível.");
    return;
  }
  if (!isObject(reply) || !Array.isArray(reply.topProcesses)) {
    frame.set({ overview: null });
    return;
  }
  const overview = reply as SystemOverview;
  const used = overview.memoryUsedGb;
  const total = overview.memoryTotalGb;
  const memory =
    typeof total === "number" && total > 0 && typeof used === "number" ? Math.round((used / total) * 100) : Number.NaN;
  frame.set((state) => ({
    overview,
    statusLine: "",
    cpuSeries: pushSample(state.cpuSeries, clampPercent(overview.cpuPercent)),
    memorySeries: pushSample(state.memorySeries, memory),
    gpuSeries: pushSample(state.gpuSeries, clampPercent(overview.gpuPercent)),
  }));
}

export async function loadPerformanceDetails(): Promise<void> {
  try {
    const reply = await callCommand("get_performance_details");
    if (isObject(reply)) frame.set({ performanceDetails: reply });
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

export async function loadPerformanceDevices(): Promise<void> {
  let reply: unknown;
  try {
    reply = await callCommand("get_performance_devices");
  } catch {
    return;
  }
  if (!isObject(reply)) return;
  const adapters = Array.isArray(reply.networkAdapters) ? reply.networkAdapters : [];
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
  frame.set((state) => ({
    deviceSnapshot: reply as Record<string, unknown>,
    ...(any
      ? {
          downloadHistory: pushSample(state.downloadHistory, Math.round(down)),
          uploadHistory: pushSample(state.uploadHistory, Math.round(up)),
        }
      : {}),
  }));
}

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

export async function loadRecentFiles(): Promise<void> {
  frame.set({ recentFilesLoading: true });
  try {
    const reply = await callCommand("list_recent_files", { limit: 50 });
    frame.set({ recentFiles: Array.isArray(reply) ? reply : [] });
  } catch {
    setStatusLine("Arquivos recentes indisponíveis no momento.");
    showToast("error", "Não foi possível carregar os arquivos recentes", 3000);
  } finally {
    frame.set({ recentFilesLoading: false });
  }
}

export async function loadScanFolders(): Promise<void> {
  try {
    const reply = await callCommand("get_custom_scan_folders");
    frame.set({ scanFolders: Array.isArray(reply) ? reply : [] });
  } catch {
    // Nothing to show: the folder list keeps what it had.
  }
}

/** The Debug section's loader: debug flag, audit entries and audit status, one load at a time. */
export async function loadDebugAudit(): Promise<void> {
  if (debugLoadInFlight) return;
  debugLoadInFlight = true;
  frame.set({ debugLoading: true });
  try {
    const [mode, log, info] = await Promise.allSettled([
      callCommand("get_debug_mode"),
      callCommand("get_debug_log"),
      callCommand("get_debug_audit_info"),
    ]);
    if (mode.status === "rejected" || log.status === "rejected" || info.status === "rejected") {
      setStatusLine("Não foi possível ler a trilha de auditoria local.");
      return;
    }
    const status = info.value;
    frame.set((state) => ({
      debug: mode.value === true,
      debugEntries: Array.isArray(log.value) ? log.value : [],
      auditStatus: isObject(status) ? status : state.auditStatus,
    }));
  } finally {
    debugLoadInFlight = false;
    frame.set({ debugLoading: false });
  }
}

/** "RELER DADOS": re-reads the recent files, then the overview, details, start-up items and folders. */
export async function refreshMachineData(): Promise<void> {
  frame.set({ refreshRunning: true });
  setStatusLine("");
  showToast("loading", "Atualizando dados da máquina…");
  try {
    let recent: unknown;
    try {
      recent = await callCommand("refresh_recent_files");
    } catch {
      setStatusLine("Não foi possível atualizar os dados.");
      showToast("error", "Não foi possível atualizar os dados", 3000);
      return;
    }
    frame.set({ recentFiles: Array.isArray(recent) ? recent : [] });
    await Promise.allSettled([loadOverview(), loadPerformanceDetails(), loadStartupItems(), loadScanFolders()]);
    showToast("success", "Dados atualizados com sucesso", 2500);
  } finally {
    frame.set({ refreshRunning: false });
  }
}

// ---------------------------------------------------------------- header actions

export async function setStartWithWindows(enabled: boolean): Promise<void> {
  frame.set({ startWithWindows: enabled });
  try {
    const reply = await callCommand("set_startup_registration", { enabled });
    frame.set({ startWithWindows: isObject(reply) && reply.enabled === true });
  } catch {
    frame.set({ startWithWindows: !enabled });
    setStatusLine("O Windows não permitiu alterar a inicialização do Ondra.");
  }
}

export async function setDebugMode(enabled: boolean): Promise<void> {
  frame.set({ debug: enabled });
  try {
    await callCommand("set_debug_mode", { enabled });
    if (frame.get().section === "debug") void loadDebugAudit();
  } catch {
    frame.set({ debug: !enabled });
    setStatusLine("Não foi possível alterar o modo Debug.");
  }
}

export async function minimizeToTray(): Promise<void> {
  frame.set({ closeDialog: false });
  try {
    await callCommand("minimize_to_tray");
  } catch {
    setStatusLine("Não foi possível minimizar para o tray icon.");
  }
}

export async function minimizeToTrayAndRemember(): Promise<void> {
  frame.set({ closeDialog: false });
  try {
    await callCommand("minimize_to_tray_and_remember");
  } catch {
    setStatusLine("Não foi possível minimizar para o tray icon.");
  }
}

export async function exitApp(closeWindow: () => void): Promise<void> {
  frame.set({ closeDialog: false });
  try {
    await callCommand("exit_app");
  } catch {
    closeWindow();
  }
}

export function showMainWindow(): void {
  callCommand("show_main_window").catch(() => {});
}

export function closeBootOverlay(): void {
  frame.set({ bootOverlay: false });
}

// ---------------------------------------------------------------- sections

function stopDebugRefresh(): void {
  if (debugInterval !== null) clearInterval(debugInterval);
  debugInterval = null;
}

// The Debug section refreshes every 2 s while it is selected and the debug flag is on;
// the count starts when both hold, so switching the flag on gives a full interval.
function syncDebugRefresh(): void {
  const state = frame.get();
  const wanted = state.section === "debug" && state.debug;
  if (wanted && debugInterval === null) {
    debugInterval = setInterval(() => void loadDebugAudit(), DEBUG_REFRESH_MS);
  } else if (!wanted) {
    stopDebugRefresh();
  }
}

/** Selects a section and runs the loads that entering it asks for. */
export function selectSection(section: SectionId): void {
  const previous = frame.get().section;
  frame.set({ section });
  if (section === previous) return;
  stopDebugRefresh();
  switch (section) {
    case "storage":
      void loadRecentFiles();
      void loadScanFolders();
      break;
    case "performance":
      void loadPerformanceDetails();
      void loadPerformanceDevices();
      break;
    case "startup":
      void loadStartupItems();
      break;
    case "debug":
      void loadDebugAudit();
      syncDebugRefresh();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- start sequence and polling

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
    callCommand("get_startup_registration").then(
      (reply) => frame.set({ startWithWindows: isObject(reply) && reply.enabled === true }),
      () => {},
    );
    void loadStartupItems();
  });
  later(300, () => void loadRecentFiles());
  later(550, () => void loadPerformanceDetails());
  later(800, () => void loadPerformanceDevices());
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
  const tick = () => {
    void loadOverview();
    void loadPerformanceDevices();
  };
  pollTimeout = setTimeout(() => {
    pollTimeout = null;
    tick();
    pollInterval = setInterval(tick, POLL_INTERVAL_MS);
  }, wait);
}

function stopPolling(): void {
  polling = false;
  if (pollTimeout !== null) clearTimeout(pollTimeout);
  if (pollInterval !== null) clearInterval(pollInterval);
  pollTimeout = null;
  pollInterval = null;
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
  if (state.foreground === true) {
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

// ---------------------------------------------------------------- page start

/** Starts the page: theme, events, window label, foreground state, debug flag. Returns a stop function. */
export function startPage(): () => void {
  applyTheme(readStoredTheme());
  cleanups.push(followOtherWindowTheme());
  cleanups.push(frame.subscribe(syncDebugRefresh));

  let foregroundEventSeen = false;
  const subscriptions: Promise<Unlisten>[] = [
    listenEvent<unknown>("ondra://foreground-changed", (event) => {
      foregroundEventSeen = true;
      setForeground(event.payload === true);
    }),
    listenEvent("ondra://close-requested", () => frame.set({ closeDialog: true })),
  ];
  cleanups.push(() => {
    for (const subscription of subscriptions) void subscription.then((unlisten) => unlisten(), () => {});
  });

  callCommand("get_current_window_label").then(
    (label) => {
      if (typeof label === "string" && label !== "") {
        frame.set({ label });
        updateMainPage();
      }
    },
    () => {
      frame.set({ label: "main" });
      updateMainPage();
    },
  );

  callCommand("is_current_window_foreground").then(
    (answer) => {
      if (!foregroundEventSeen) setForeground(typeof answer === "boolean" ? answer : true);
    },
    () => {
      if (!foregroundEventSeen) setForeground(true);
    },
  );

  callCommand("get_debug_mode").then(
    (enabled) => frame.set({ debug: enabled === true }),
    () => {},
  );

  return stopPage;
}

/** Cancels every timer of the page and drops its subscriptions (page unload, tests). */
export function stopPage(): void {
  stopPolling();
  stopDebugRefresh();
  for (const timer of timers) clearTimeout(timer);
  timers.clear();
  while (cleanups.length > 0) cleanups.pop()?.();
  mainStarted = false;
  debugLoadInFlight = false;
}
