// The state of the services and updates view and what changes it. The lists, filters and
// notices live while the section is shown: entering the section starts them (both lists, the
// upgrade events), leaving drops them, and a list that arrives after that is ignored. The
// upgrades outlive the view: winget goes on after the section is left, so the runs still on,
// their ids in flight and the bulk run stay here, keep following their events and take their
// answers, and re-entering shows them still "ATUALIZANDO" and never starts a second winget.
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
import { noteUpgradeEnded, noteUpgradeStarted, upgradeActivity } from "../../shared/upgrades/upgradeActivity";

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
  /** The service whose last action was refused, with the reason shown on its row. */
  refusal: { name: string; text: string } | null;
  runs: Record<string, PackageRun>;
  /** Ids whose single upgrade has been sent and not answered. */
  inFlight: string[];
  bulk: BulkRun;
  notice: string;
}

const BULK_DONE_NOTICE = "Todos os aplicativos desatualizados foram enviados para atualização.";

const initialState = (): ServicesHubState => ({
  tab: "updates",
  services: { report: null, state: "idle", error: "" },
  updates: { report: null, state: "idle", error: "" },
  search: "",
  stateFilter: "all",
  originFilter: "all",
  serviceInAction: "",
  refusal: null,
  runs: {},
  inFlight: [],
  bulk: { running: false, startedAt: 0, line: "" },
  notice: "",
});

export const servicesHub = createStore<ServicesHubState>(initialState);

// Each entry into the section is one generation; lists and service answers of an earlier one
// are dropped.
let generation = 0;
let shown = false;
let unlisten: Promise<Unlisten> | null = null;
// An upgrade succeeded while the section was not shown: the next entry asks for a fresh list
// instead of the back end's cached one, which still names the upgraded package.
let listStale = false;

function upgradesOn(state: ServicesHubState): boolean {
  return state.bulk.running || state.inFlight.length > 0;
}

/** The upgrade events are followed while the section is shown or an upgrade is still on. */
function followProgress(): void {
  const wanted = shown || upgradesOn(servicesHub.get());
  if (wanted && !unlisten) {
    unlisten = listenEvent(UPGRADE_PROGRESS_EVENT, ({ payload }) => onUpgradeProgress(payload));
  } else if (!wanted && unlisten) {
    void unlisten.then((stop) => stop());
    unlisten = null;
  }
}

/** After an upgrade succeeded: a forced list now, or at the next entry when the section is left. */
function reloadAfterUpgrade(): void {
  if (shown) void loadUpdates(true);
  else listStale = true;
}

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
    const report = await callCommand("list_windows_services", { forceRefresh });
    if (current(started)) servicesHub.set({ services: { report, state: "ready", error: "" } });
  } catch (error) {
    if (current(started)) servicesHub.set((s) => ({ services: { ...s.services, state: "ready", error: errorText(error) } }));
  }
}

export async function loadUpdates(forceRefresh: boolean): Promise<void> {
  const started = generation;
  listStale = false;
  servicesHub.set((s) => ({ updates: { ...s.updates, state: "loading", error: "" } }));
  try {
    const report = await callCommand("list_pending_updates", { forceRefresh });
    if (current(started))
      servicesHub.set((s) => ({ updates: { report, state: "ready", error: "" }, runs: keepListedRuns(s.runs, report) }));
  } catch (error) {
    if (current(started)) servicesHub.set((s) => ({ updates: { ...s.updates, state: "ready", error: errorText(error) } }));
  }
}

function onUpgradeProgress(progress: UpgradeProgress): void {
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
  if (tab === "updates" && servicesHub.get().updates.state === "idle") void loadUpdates(listStale);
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
  if (servicesHub.get().inFlight.includes(id)) return;
  const startedAt = Date.now();
  servicesHub.set((s) => ({
    inFlight: [...s.inFlight, id],
    runs: { ...s.runs, [id]: { state: "running", line: "", startedAt, endedAt: null, error: "" } },
  }));
  followProgress();
  noteUpgradeStarted(id);
  let failure: string | null = null;
  try {
    await callCommand("upgrade_winget_package", { id });
  } catch (error) {
    failure = errorText(error);
  }
  noteUpgradeEnded(id);
  const endedAt = Date.now();
  servicesHub.set((s) => {
    const run = s.runs[id] ?? { state: "running", line: "", startedAt, endedAt: null, error: "" };
    const ended: PackageRun =
      failure === null
        ? { ...run, state: "done", line: "Concluído", endedAt }
        : { ...run, state: "error", line: failure, error: failure, endedAt };
    return { inFlight: s.inFlight.filter((entry) => entry !== id), runs: { ...s.runs, [id]: ended } };
  });
  followProgress();
  if (failure === null && servicesHub.get().inFlight.length === 0) reloadAfterUpgrade();
}

export async function upgradeAll(): Promise<void> {
  if (servicesHub.get().bulk.running) return;
  servicesHub.set((s) => ({
    bulk: { running: true, startedAt: Date.now(), line: "" },
    updates: { ...s.updates, error: "" },
    notice: "",
  }));
  followProgress();
  noteUpgradeStarted("*");
  let failure: string | null = null;
  try {
    await callCommand("upgrade_all_winget_packages");
  } catch (error) {
    failure = errorText(error);
  }
  noteUpgradeEnded("*");
  servicesHub.set((s) => ({ bulk: { ...s.bulk, running: false } }));
  followProgress();
  if (failure !== null) {
    if (shown) servicesHub.set((s) => ({ updates: { ...s.updates, error: failure } }));
    return;
  }
  if (shown) servicesHub.set({ notice: BULK_DONE_NOTICE });
  reloadAfterUpgrade();
}

/** What the answered list shows of the switched service: stopped or started only once it is, else its state now (a stop still pending reads "está parando"). */
function switchedNotice(service: ServiceInfo, action: "start" | "stop", report: ServicesSummary): string {
  const answered = report.services.find((s) => s.name === service.name);
  const done = !answered || answered.stateCode === (action === "start" ? 4 : 1);
  if (done) return `O serviço ${shownName(service)} foi ${action === "start" ? "iniciado" : "parado"}.`;
  return `O serviço ${shownName(service)} está ${answered.state.toLowerCase()}.`;
}

export async function switchService(service: ServiceInfo): Promise<void> {
  const started = generation;
  const action = isRunning(service) ? "stop" : "start";
  servicesHub.set((s) => ({ serviceInAction: service.name, services: { ...s.services, error: "" }, notice: "", refusal: null }));
  try {
    const report = await callCommand("set_windows_service_state", { name: service.name, action });
    if (!current(started)) return;
    servicesHub.set((s) => ({ services: { ...s.services, report }, notice: switchedNotice(service, action, report) }));
  } catch (error) {
    // The list's error sits above the list, out of sight for a row far down it: the row
    // shows the reason too.
    if (current(started))
      servicesHub.set((s) => ({
        services: { ...s.services, error: errorText(error) },
        refusal: { name: service.name, text: errorText(error) },
      }));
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

/** Entering the section: a fresh state but for the upgrades kept (those still on when it was left, ended or not since), the upgrade events, the services list and the first tab's list. */
export function enterServicesHub(): () => void {
  generation += 1;
  shown = true;
  servicesHub.set((s) => ({ ...initialState(), runs: s.runs, inFlight: s.inFlight, bulk: s.bulk }));
  followProgress();
  void loadServices(false);
  showTab(servicesHub.get().tab);
  return leaveServicesHub;
}

/** Leaving the section: everything goes but the upgrades still on, which winget carries on with. */
export function leaveServicesHub(): void {
  generation += 1;
  shown = false;
  servicesHub.set((s) => ({
    ...initialState(),
    runs: Object.fromEntries(Object.entries(s.runs).filter(([, run]) => run.state === "running")),
    inFlight: s.inFlight,
    bulk: s.bulk,
  }));
  followProgress();
}

/** Forgets every upgrade as well, as a page that starts afresh has none (tests). */
export function forgetServicesHub(): void {
  leaveServicesHub();
  listStale = false;
  servicesHub.reset();
  upgradeActivity.reset();
  followProgress();
}
