import { filterKey } from "../../lib/machineText";
// Records of the services and updates commands, and the pure rules the view draws them by.
import type { ServiceInfo, ServicesSummary, PendingUpdate, PendingUpdatesReport } from "../../contract.generated";

export type { ServiceInfo, ServicesSummary, PendingUpdate, PendingUpdatesReport };

export { UPGRADE_PROGRESS_EVENT, type UpgradeProgress } from "../../shared/upgrades/upgradeActivity";

export type StateFilter = "all" | "running" | "stopped" | "paused";
export type Origin = "system" | "user" | "review" | "unknown";
export type OriginFilter = "all" | Origin;

export const STATE_FILTERS: { id: StateFilter; label: string; state?: string }[] = [
  { id: "all", label: "Todos" },
  { id: "running", label: "Em execução", state: "Em execução" },
  { id: "stopped", label: "Parados", state: "Parado" },
  { id: "paused", label: "Pausados", state: "Pausado" },
];

export const ORIGIN_LABELS: Record<Origin, string> = {
  system: "Sistema",
  user: "Usuário",
  review: "Revisão",
  unknown: "Sem dados",
};

export const ORIGIN_FILTERS: { id: OriginFilter; label: string }[] = [
  { id: "all", label: "Todos" },
  { id: "system", label: ORIGIN_LABELS.system },
  { id: "user", label: ORIGIN_LABELS.user },
  { id: "review", label: ORIGIN_LABELS.review },
  { id: "unknown", label: ORIGIN_LABELS.unknown },
];

const numbers = new Intl.NumberFormat("pt-BR");
const collator = new Intl.Collator("pt-BR");

/** A summary figure: "—" before the first report, "Indisponível" for a value that is not a finite number. */
export function figure(value: unknown, hasReport: boolean): string {
  if (!hasReport) return "—";
  return typeof value === "number" && Number.isFinite(value) ? numbers.format(value) : "Indisponível";
}

export function formatCount(value: number): string {
  return numbers.format(value);
}

/** A category outside the four known ones counts as "unknown". */
export function originOf(service: ServiceInfo): Origin {
  return service.category in ORIGIN_LABELS ? (service.category as Origin) : "unknown";
}

export function shownName(service: ServiceInfo): string {
  return service.displayName.trim() || service.name;
}

export function originCounts(services: ServiceInfo[]): Record<OriginFilter, number> {
  const counts: Record<OriginFilter, number> = { all: 0, system: 0, user: 0, review: 0, unknown: 0 };
  for (const service of services) {
    counts[originOf(service)] += 1;
    counts.all += 1;
  }
  return counts;
}

function stateRank(state: string): number {
  switch (state) {
    case "Em execução":
      return 0;
    case "Iniciando":
    case "Retomando":
      return 1;
    case "Pausado":
    case "Pausando":
      return 2;
    case "Parando":
      return 3;
    case "Parado":
      return 4;
    default:
      return 9;
  }
}

export interface ServiceFilters {
  search: string;
  state: StateFilter;
  origin: OriginFilter;
}

function matchesSearch(service: ServiceInfo, search: string): boolean {
  if (!search) return true;
  const fields = [service.name, service.displayName, service.executablePath ?? "", service.startName ?? "", ...service.suspicionReasons];
  return fields.some((field) => filterKey(field).includes(search));
}

/** The services that pass all three filters, by state rank and then by shown name. */
export function visibleServices(services: ServiceInfo[], filters: ServiceFilters): ServiceInfo[] {
  const wantedState = STATE_FILTERS.find((entry) => entry.id === filters.state)?.state;
  const search = filterKey(filters.search.trim());
  return services
    .filter((service) => !wantedState || service.state === wantedState)
    .filter((service) => {
      if (filters.origin === "all") return true;
      if (filters.origin === "user") return service.isUserService;
      return originOf(service) === filters.origin;
    })
    .filter((service) => matchesSearch(service, search))
    .sort((a, b) => stateRank(a.state) - stateRank(b.state) || collator.compare(shownName(a), shownName(b)));
}

/** The origin label's explanation: account, declared maker and signs, each when present. */
export function originTooltip(service: ServiceInfo): string {
  const origin = originOf(service);
  if (origin === "unknown") return "Sem dados: o Windows não informou a conta de execução nem o executável";
  const parts = [ORIGIN_LABELS[origin]];
  if (service.startName) parts.push(`conta: ${service.startName}`);
  if (service.publisher) parts.push(`fabricante declarado: ${service.publisher}`);
  if (service.suspicionReasons.length > 0) parts.push(`sinais: ${service.suspicionReasons.join("; ")}`);
  return parts.join(" — ");
}

export function processText(service: ServiceInfo): string {
  if (service.state !== "Em execução") return "Processo inativo";
  return service.processId ? `PID ${service.processId}` : "PID indisponível";
}

export function isRunning(service: ServiceInfo): boolean {
  return service.state === "Em execução";
}

/** Whole seconds since `startMs` as minutes and seconds, each at least two digits ("03:07"). */
export function elapsed(startMs: number, nowMs: number): string {
  const seconds = Math.max(0, Math.floor((nowMs - startMs) / 1000));
  const pad = (value: number) => String(value).padStart(2, "0");
  return `${pad(Math.floor(seconds / 60))}:${pad(seconds % 60)}`;
}

export function backgroundNote(running: number): string {
  return running === 1 ? "1 atualização em segundo plano" : `${numbers.format(running)} atualizações em segundo plano`;
}

/** Any failure of a command as text. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
