// The state of the services and updates view and what changes it. It lives while the section
// is shown: entering the section starts it (both lists, the upgrade events), leaving it drops
// everything, and an answer that arrives after that is ignored.
import { callCommand, listenEvent, type Unlisten } from "../../bridge";
import { createStore } from "../../lib/store";
import {
  errorText,
  isRunning,
  shownName,
  UPGRADE_PROGRESS_EVENT,
  type OriginFilter,
  type PendingUpdate,
  type PendingUpdatesReport,
  type ServiceInfo,
  type ServicesSummary,
  type StateFilter,
  type UpgradeProgress,
} from "./servicesModel";

export type HubTab = "updates" | "services";
export type LoadState = "idle" | "loading" | "ready";

export interface Loaded<T> {
  report: T | null;
  state: LoadState;
  error: string;
}

export interface PackageRun {
  state: "running" | "done" | "error";
  line: string;
  startedAt: number;
  endedAt: number | null;
  error: string;
}

export interface BulkRun {
  running: boolean;
  startedAt: number;
  line: string;
}

export interface ServicesHubState {
  tab: HubTab;
  services: Loaded<ServicesSummary>;
  updates: Loaded<PendingUpdatesReport>;
  search: string;
  stateFilter: StateFilter;
  originFilter: OriginFilter;
  serviceInAction: string;
  runs: Record<string, PackageRun>;
  bulk: BulkRun;
  notice: string;
}

const BULK_DONE_NOTICE = "Todos os aplicativos desatualizados foram enviados para atualização.";

export const servicesHub = createStore<ServicesHubState>(() => ({
  tab: "updates",
  services: { report: null, state: "idle", error: "" },
  updates: { report: null, state: "idle", error: "" },
  search: "",
  stateFilter: "all",
  originFilter: "all",
  serviceInAction: "",
  runs: {},
  bulk: { running: false, startedAt: 0, line: "" },
  notice: "",
}));

// Each entry into the section is one generation; answers of an earlier one are dropped.
let generation = 0;
let unlisten: Promise<Unlisten> | null = null;
// Ids whose single upgrade has been sent and not answered, to refuse a second one at once.
const inFlight = new Set<string>();

function current(started: number): boolean {
  return started === generation;
}

/** Runs that no longer match a listed package go, unless they are still running. */
function keepListedRuns(runs: Record<string, PackageRun>, report: PendingUpdatesReport): Record<string, PackageRun> {
  const listed = new Set(report.updates.map((update) => update.id));
  return Object.fromEntries(Object.entries(runs).filter(([id, run]) => listed.has(id) || run.state === "running"));
}

export async function loadServices(forceRefresh: boolean): Promise<void> {
  const started = generation;
  servicesHub.set((s) => ({ services: { ...s.services, state: "loading", error: "" } }));
  try {
    const report = await callCommand<ServicesSummary>("list_windows_services", { forceRefresh });
    if (current(started)) servicesHub.set({ services: { report, state: "ready", error: "" } });
  } catch (error) {
    if (current(started)) servicesHub.set((s) => ({ services: { ...s.services, state: "ready", error: errorText(error) } }));
  }
}

export async function loadUpdates(forceRefresh: boolean): Promise<void> {
  const started = generation;
  servicesHub.set((s) => ({ updates: { ...s.updates, state: "loading", error: "" } }));
  try {
    const report = await callCommand<PendingUpdatesReport>("list_pending_updates", { forceRefresh });
    if (current(started))
      servicesHub.set((s) => ({ updates: { report, state: "ready", error: "" }, runs: keepListedRuns(s.runs, report) }));
  } catch (error) {
    if (current(started)) servicesHub.set((s) => ({ updates: { ...s.updates, state: "ready", error: errorText(error) } }));
  }
}

function onUpgradeProgress(progress: UpgradeProgress | null): void {
  if (!progress || typeof progress.id !== "string") return;
  if (progress.id === "*") {
    servicesHub.set((s) => ({ bulk: { ...s.bulk, line: progress.line } }));
    return;
  }
  servicesHub.set((s) => {
    const run = s.runs[progress.id];
    if (!run) return {};
    return { runs: { ...s.runs, [progress.id]: { ...run, line: progress.phase === "finished" ? "Concluído" : progress.line } } };
  });
}

export function showTab(tab: HubTab): void {
  servicesHub.set({ tab });
  if (tab === "updates" && servicesHub.get().updates.state === "idle") void loadUpdates(false);
}

export function setSearch(search: string): void {
  servicesHub.set({ search });
}

export function setStateFilter(stateFilter: StateFilter): void {
  servicesHub.set({ stateFilter });
}

export function setOriginFilter(originFilter: OriginFilter): void {
  servicesHub.set({ originFilter });
}

export async function upgradeOne(update: PendingUpdate): Promise<void> {
  const { id } = update;
  if (inFlight.has(id)) return;
  const started = generation;
  inFlight.add(id);
  const startedAt = Date.now();
  servicesHub.set((s) => ({ runs: { ...s.runs, [id]: { state: "running", line: "", startedAt, endedAt: null, error: "" } } }));
  let failure: string | null = null;
  try {
    await callCommand<string>("upgrade_winget_package", { id });
  } catch (error) {
    failure = errorText(error);
  }
  if (!current(started)) return;
  inFlight.delete(id);
  const endedAt = Date.now();
  servicesHub.set((s) => {
    const run = s.runs[id] ?? { state: "running", line: "", startedAt, endedAt: null, error: "" };
    const ended: PackageRun =
      failure === null
        ? { ...run, state: "done", line: "Concluído", endedAt }
        : { ...run, state: "error", line: failure, error: failure, endedAt };
    return { runs: { ...s.runs, [id]: ended } };
  });
  if (failure === null && inFlight.size === 0) void loadUpdates(true);
}

export async function upgradeAll(): Promise<void> {
  if (servicesHub.get().bulk.running) return;
  const started = generation;
  servicesHub.set((s) => ({
    bulk: { running: true, startedAt: Date.now(), line: "" },
    updates: { ...s.updates, error: "" },
    notice: "",
  }));
  try {
    await callCommand<string>("upgrade_all_winget_packages");
    if (!current(started)) return;
    servicesHub.set({ notice: BULK_DONE_NOTICE });
    void loadUpdates(true);
  } catch (error) {
    if (current(started)) servicesHub.set((s) => ({ updates: { ...s.updates, error: errorText(error) } }));
  } finally {
    if (current(started)) servicesHub.set((s) => ({ bulk: { ...s.bulk, running: false } }));
  }
}

export async function switchService(service: ServiceInfo): Promise<void> {
  const started = generation;
  const action = isRunning(service) ? "stop" : "start";
  servicesHub.set((s) => ({ serviceInAction: service.name, services: { ...s.services, error: "" }, notice: "" }));
  try {
    const report = await callCommand<ServicesSummary>("set_windows_service_state", { name: service.name, action });
    if (!current(started)) return;
    servicesHub.set((s) => ({
      services: { ...s.services, report },
      notice: `O serviço ${shownName(service)} foi ${action === "start" ? "iniciado" : "parado"}.`,
    }));
  } catch (error) {
    if (current(started)) servicesHub.set((s) => ({ services: { ...s.services, error: errorText(error) } }));
  } finally {
    if (current(started))
      servicesHub.set((s) => ({ serviceInAction: s.serviceInAction === service.name ? "" : s.serviceInAction }));
  }
}

/** The services tab's refresh: both lists, forced, at once. */
export function refreshAll(): void {
  servicesHub.set({ notice: "" });
  void loadServices(true);
  void loadUpdates(true);
}

/** Entering the section: a fresh state, the upgrade events, the services list and the first tab's list. */
export function enterServicesHub(): () => void {
  generation += 1;
  inFlight.clear();
  servicesHub.reset();
  unlisten = listenEvent<UpgradeProgress>(UPGRADE_PROGRESS_EVENT, ({ payload }) => onUpgradeProgress(payload));
  void loadServices(false);
  showTab(servicesHub.get().tab);
  return leaveServicesHub;
}

export function leaveServicesHub(): void {
  generation += 1;
  inFlight.clear();
  void unlisten?.then((stop) => stop());
  unlisten = null;
  servicesHub.reset();
}
