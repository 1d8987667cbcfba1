import { filterKey } from "../../lib/machineText";
import type { AuditEntry, AuditStatus } from "../../contract.generated";

export type { AuditEntry };

// What the Debug section derives from the audit trail: summary figures, the categories on
// offer, the entries a search and the filters leave, and runs of alike entries as groups.

export type OutcomeFilter = "all" | "ok" | "error";

export interface AuditFilters {
  search: string;
  outcome: OutcomeFilter;
  category: string;
}

export interface AuditSummary {
  total: number;
  failures: number;
  slowest: number | null;
  average: number | null;
}

export interface AuditGroup {
  key: string;
  /** Newest first. */
  entries: AuditEntry[];
}


export function summarize(entries: readonly AuditEntry[]): AuditSummary {
  const durations = entries.map((entry) => entry.durationMs);
  return {
    total: entries.length,
    failures: entries.filter((entry) => entry.outcome === "error").length,
    slowest: durations.length > 0 ? Math.max(...durations) : null,
    average: durations.length > 0 ? Math.round(durations.reduce((sum, value) => sum + value, 0) / durations.length) : null,
  };
}

export function entryCategory(entry: AuditEntry): string {
  return entry.category ? entry.category : "application";
}

export function categoriesOffered(entries: readonly AuditEntry[]): string[] {
  // Code-unit order, as the trail's own names are plain identifiers.
  return [...new Set(entries.map(entryCategory))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

function matchesSearch(entry: AuditEntry, needle: string): boolean {
  return [entry.operation, entry.message, entry.source, entry.category].some(
    (field) => field !== "" && filterKey(field).includes(needle),
  );
}

/** Newest first, narrowed by the outcome, the category and the search text. */
export function visibleEntries(entries: readonly AuditEntry[], filters: AuditFilters): AuditEntry[] {
  const needle = filterKey(filters.search.trim());
  return [...entries].reverse().filter(
    (entry) =>
      (filters.outcome === "all" || entry.outcome === filters.outcome) &&
      (filters.category === "all" || entryCategory(entry) === filters.category) &&
      (needle === "" || matchesSearch(entry, needle)),
  );
}

function groupKey(entry: AuditEntry): string {
  return JSON.stringify([entry.operation, entryCategory(entry), entry.source, entry.outcome]);
}

/** Neighbours that share operation, category, source and outcome become one group. */
export function groupEntries(visible: readonly AuditEntry[]): AuditGroup[] {
  const groups: AuditGroup[] = [];
  for (const entry of visible) {
    const key = groupKey(entry);
    const last = groups.at(-1);
    if (last && last.key === key) last.entries.push(entry);
    else groups.push({ key, entries: [entry] });
  }
  return groups;
}

const CATEGORY_LABELS: Record<string, string> = {
  telemetry: "Telemetria",
  storage: "Armazenamento",
  interface: "Interface",
  system_action: "Ação no sistema",
  application: "Aplicativo",
};

export function auditCategoryLabel(category: string | undefined): string {
  if (!category) return "Aplicativo";
  return CATEGORY_LABELS[category] ?? category;
}

const OPERATION_LABELS: Record<string, string> = {
  system_overview: "Coleta da visão geral",
  performance_details: "Leitura de desempenho",
  performance_devices: "Leitura de rede e discos",
  recent_files: "Consulta de arquivos recentes",
  refresh_recent_files: "Atualização de arquivos recentes",
  terminate_process: "Encerramento de processo",
  interface_render: "Renderização da interface",
  debug_mode_changed: "Estado da auditoria",
  subscription_usage: "Consulta de cotas de IA",
  subscription_usage_claude: "Cota do Claude Code",
  subscription_usage_codex: "Cota do Codex",
  subscription_usage_antigravity: "Cota do Antigravity",
  subscription_usage_openrouter: "Saldo do OpenRouter",
  "subscription_usage_opencode-go": "Cota do OpenCode Go",
};

export function auditOperationLabel(operation: string): string {
  return Object.hasOwn(OPERATION_LABELS, operation) ? OPERATION_LABELS[operation] : operation.replaceAll("_", " ");
}

/** "ondra-auditoria-" and the ISO time with ":" and "." made "-". */
export function exportFileName(now: Date): string {
  return `ondra-auditoria-${now.toISOString().replace(/[:.]/g, "-")}.json`;
}

export function copyReport(now: Date, audit: AuditStatus | null, filters: AuditFilters, visible: readonly AuditEntry[]) {
  return {
    generatedAt: now.toISOString(),
    audit,
    filters: { query: filters.search === "" ? null : filters.search, outcome: filters.outcome, category: filters.category },
    entries: visible,
  };
}

export function exportReport(now: Date, audit: AuditStatus | null, entries: readonly AuditEntry[]) {
  return { generatedAt: now.toISOString(), audit, entries };
}
