import { useCallback, useEffect, useRef, useState } from "react";
import { callCommand, listenEvent } from "../../bridge";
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

const BULK_DONE_NOTICE = "Todos os aplicativos desatualizados foram enviados para atualização.";
const CLOCK_TICK_MS = 1000;

function nothingLoaded<T>(): Loaded<T> {
  return { report: null, state: "idle", error: "" };
}

/** Runs that no longer match a listed package go, unless they are still running. */
function keepListedRuns(runs: Record<string, PackageRun>, report: PendingUpdatesReport): Record<string, PackageRun> {
  const listed = new Set(report.updates.map((update) => update.id));
  return Object.fromEntries(Object.entries(runs).filter(([id, run]) => listed.has(id) || run.state === "running"));
}

/** The whole state of the services and updates view; it lives and dies with the view. */
export function useServicesHub() {
  const [tab, setTab] = useState<HubTab>("updates");
  const [services, setServices] = useState<Loaded<ServicesSummary>>(nothingLoaded);
  const [updates, setUpdates] = useState<Loaded<PendingUpdatesReport>>(nothingLoaded);
  const [search, setSearch] = useState("");
  const [stateFilter, setStateFilter] = useState<StateFilter>("all");
  const [originFilter, setOriginFilter] = useState<OriginFilter>("all");
  const [serviceInAction, setServiceInAction] = useState("");
  const [runs, setRuns] = useState<Record<string, PackageRun>>({});
  const [bulk, setBulk] = useState<BulkRun>({ running: false, startedAt: 0, line: "" });
  const [notice, setNotice] = useState("");
  const [now, setNow] = useState(() => Date.now());
  // Answers that arrive after the view has closed are dropped.
  const alive = useRef(true);
  const inFlight = useRef(new Set<string>());
  const bulkRunning = useRef(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const loadServices = useCallback(async (forceRefresh: boolean) => {
    setServices((current) => ({ ...current, state: "loading", error: "" }));
    try {
      const report = await callCommand<ServicesSummary>("list_windows_services", { forceRefresh });
      if (alive.current) setServices({ report, state: "ready", error: "" });
    } catch (error) {
      if (alive.current) setServices((current) => ({ ...current, state: "ready", error: errorText(error) }));
    }
  }, []);

  const loadUpdates = useCallback(async (forceRefresh: boolean) => {
    setUpdates((current) => ({ ...current, state: "loading", error: "" }));
    try {
      const report = await callCommand<PendingUpdatesReport>("list_pending_updates", { forceRefresh });
      if (!alive.current) return;
      setUpdates({ report, state: "ready", error: "" });
      setRuns((current) => keepListedRuns(current, report));
    } catch (error) {
      if (alive.current) setUpdates((current) => ({ ...current, state: "ready", error: errorText(error) }));
    }
  }, []);

  useEffect(() => {
    if (services.state === "idle") void loadServices(false);
  }, [services.state, loadServices]);

  useEffect(() => {
    if (tab === "updates" && updates.state === "idle") void loadUpdates(false);
  }, [tab, updates.state, loadUpdates]);

  useEffect(() => {
    const unlisten = listenEvent<UpgradeProgress>(UPGRADE_PROGRESS_EVENT, ({ payload }) => {
      if (!payload || typeof payload.id !== "string") return;
      if (payload.id === "*") {
        setBulk((current) => ({ ...current, line: payload.line }));
        return;
      }
      setRuns((current) => {
        const run = current[payload.id];
        if (!run) return current;
        return { ...current, [payload.id]: { ...run, line: payload.phase === "finished" ? "Concluído" : payload.line } };
      });
    });
    return () => void unlisten.then((stop) => stop());
  }, []);

  const anyRunning = bulk.running || Object.values(runs).some((run) => run.state === "running");
  useEffect(() => {
    if (!anyRunning) return;
    const timer = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, [anyRunning]);

  const upgradeOne = useCallback(
    async (update: PendingUpdate) => {
      const { id } = update;
      if (inFlight.current.has(id)) return;
      inFlight.current.add(id);
      const startedAt = Date.now();
      setNow(startedAt);
      setRuns((current) => ({ ...current, [id]: { state: "running", line: "", startedAt, endedAt: null, error: "" } }));
      let failure: string | null = null;
      try {
        await callCommand<string>("upgrade_winget_package", { id });
      } catch (error) {
        failure = errorText(error);
      }
      inFlight.current.delete(id);
      if (!alive.current) return;
      const endedAt = Date.now();
      setRuns((current) => {
        const run = current[id] ?? { state: "running", line: "", startedAt, endedAt: null, error: "" };
        const ended: PackageRun =
          failure === null
            ? { ...run, state: "done", line: "Concluído", endedAt }
            : { ...run, state: "error", line: failure, error: failure, endedAt };
        return { ...current, [id]: ended };
      });
      if (failure === null && inFlight.current.size === 0) void loadUpdates(true);
    },
    [loadUpdates],
  );

  const upgradeAll = useCallback(async () => {
    if (bulkRunning.current) return;
    bulkRunning.current = true;
    const startedAt = Date.now();
    setNow(startedAt);
    setBulk({ running: true, startedAt, line: "" });
    setUpdates((current) => ({ ...current, error: "" }));
    setNotice("");
    try {
      await callCommand<string>("upgrade_all_winget_packages");
      if (alive.current) {
        setNotice(BULK_DONE_NOTICE);
        void loadUpdates(true);
      }
    } catch (error) {
      if (alive.current) setUpdates((current) => ({ ...current, error: errorText(error) }));
    }
    bulkRunning.current = false;
    if (alive.current) setBulk((current) => ({ ...current, running: false }));
  }, [loadUpdates]);

  const switchService = useCallback(async (service: ServiceInfo) => {
    const action = isRunning(service) ? "stop" : "start";
    setServiceInAction(service.name);
    setServices((current) => ({ ...current, error: "" }));
    setNotice("");
    try {
      const report = await callCommand<ServicesSummary>("set_windows_service_state", { name: service.name, action });
      if (!alive.current) return;
      setServices((current) => ({ ...current, report }));
      setNotice(`O serviço ${shownName(service)} foi ${action === "start" ? "iniciado" : "parado"}.`);
    } catch (error) {
      if (alive.current) setServices((current) => ({ ...current, error: errorText(error) }));
    } finally {
      if (alive.current) setServiceInAction((current) => (current === service.name ? "" : current));
    }
  }, []);

  const refreshAll = useCallback(() => {
    setNotice("");
    void loadServices(true);
    void loadUpdates(true);
  }, [loadServices, loadUpdates]);

  return {
    tab,
    setTab,
    services,
    updates,
    filters: { search, state: stateFilter, origin: originFilter },
    setSearch,
    setStateFilter,
    setOriginFilter,
    serviceInAction,
    runs,
    bulk,
    notice,
    now,
    upgradeOne,
    upgradeAll,
    switchService,
    refreshAll,
  };
}

export type ServicesHubState = ReturnType<typeof useServicesHub>;
