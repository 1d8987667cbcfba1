import { filterKey } from "../../lib/machineText";
// The start-up inventory's records and the pure rules the start-up page draws them by.
import type { StartupItem } from "../../contract.generated";

export type { StartupItem };

export type StartupSort = "recommended" | "slowest" | "name" | "status";

export const SORT_OPTIONS: { id: StartupSort; label: string }[] = [
  { id: "recommended", label: "Ativos e mais lentos primeiro" },
  { id: "slowest", label: "Mais lentos primeiro" },
  { id: "name", label: "Nome (A-Z)" },
  { id: "status", label: "Ativados primeiro" },
];

const collator = new Intl.Collator("pt-BR");
const seconds = new Intl.NumberFormat("pt-BR", { maximumFractionDigits: 1 });

/** 3 high, 2 medium, 1 low, 0 not measured. */
export function impactRank(item: StartupItem): number {
  const time = item.startupTimeMs;
  if (item.impact === "Alto impacto" || (time !== null && time >= 1000)) return 3;
  if (item.impact === "Médio impacto" || (time !== null && time >= 300)) return 2;
  if (item.impact === "Baixo impacto") return 1;
  return 0;
}

export type ImpactTone = "high" | "medium" | "low";

export function impactTone(item: StartupItem): ImpactTone {
  if (impactRank(item) === 3) return "high";
  const time = item.startupTimeMs;
  if (item.impact === "Médio impacto" || (time !== null && time >= 300 && time <= 999)) return "medium";
  return "low";
}

/** "2,3 s" from a second on, "999 ms" below; nothing for no time, zero or less. */
export function formatStartupTime(ms: number | null): string {
  if (ms === null || !Number.isFinite(ms) || ms <= 0) return "";
  if (ms >= 1000) return `${seconds.format(ms / 1000)} s`;
  return `${Math.round(ms)} ms`;
}

export function impactText(item: StartupItem): string {
  const time = formatStartupTime(item.startupTimeMs);
  const impact = item.impact || "Não medido";
  return time ? `${impact} · ${time}` : impact;
}

export interface StartupFigures {
  total: number;
  enabled: number;
  disabled: number;
  slowest: number;
}

export function startupFigures(items: readonly StartupItem[]): StartupFigures {
  const enabled = items.filter((item) => item.enabled).length;
  return {
    total: items.length,
    enabled,
    disabled: items.length - enabled,
    slowest: items.filter((item) => impactRank(item) === 3).length,
  };
}

export function slowWarning(count: number): string {
  const found = count === 1 ? "aplicativo de alto impacto detectado" : "aplicativos de alto impacto detectados";
  return `${count} ${found}. Eles demandam mais tempo de CPU e disco na inicialização. Desativar itens desnecessários acelera o boot do Windows.`;
}

export function filterStartupItems(items: readonly StartupItem[], search: string): StartupItem[] {
  const wanted = filterKey(search.trim());
  if (!wanted) return [...items];
  return items.filter((item) =>
    [item.name, item.command, item.origin].some((field) => filterKey(field).includes(wanted)),
  );
}

function byName(a: StartupItem, b: StartupItem): number {
  return collator.compare(a.name, b.name);
}

function slowestFirst(a: StartupItem, b: StartupItem): number {
  return (
    impactRank(b) - impactRank(a) || (b.startupTimeMs ?? 0) - (a.startupTimeMs ?? 0) || byName(a, b)
  );
}

function enabledFirst(a: StartupItem, b: StartupItem): number {
  return Number(b.enabled) - Number(a.enabled);
}

const ORDERS: Record<StartupSort, (a: StartupItem, b: StartupItem) => number> = {
  recommended: (a, b) => enabledFirst(a, b) || slowestFirst(a, b),
  slowest: slowestFirst,
  name: byName,
  status: (a, b) => enabledFirst(a, b) || byName(a, b),
};

export function sortStartupItems(items: readonly StartupItem[], sort: StartupSort): StartupItem[] {
  return [...items].sort(ORDERS[sort]);
}

export function itemKey(item: Pick<StartupItem, "origin" | "name">): string {
  return `${item.origin}\u0000${item.name}`;
}

/**
 * The list after a switch: only the entry of the same origin and name (letter case aside, as
 * the back end matches it) takes the new state. A value of the same name in the other hive has
 * its own switch, which the change did not touch.
 */
export function applySwitch(
  items: readonly StartupItem[],
  switched: Pick<StartupItem, "origin" | "name">,
  enabled: boolean,
): StartupItem[] {
  const name = switched.name.toLowerCase();
  return items.map((item) =>
    item.origin === switched.origin && item.name.toLowerCase() === name ? { ...item, enabled } : item,
  );
}
