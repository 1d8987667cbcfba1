// The history popover's rules: which cycle a window is in, which stored points belong to
// it, and the figures drawn from them.
import { callCommand } from "../../bridge";
import { knownResetMs, type QuotaWindow } from "../../shared/quotas/quotas";
import type { QuotaHistoryPoint as HistoryPoint } from "../../contract.generated";

export const CREDITS_WINDOW_ID = "__credits__";
export const HISTORY_CACHE_MS = 300_000;
export const MOST_CHART_POINTS = 90;
const MINUTE_MS = 60_000;
const DAY_MS = 86_400_000;

export type { HistoryPoint };

export interface Cycle {
  startUnixMs: number;
  label: string;
  badge: string;
}

type WindowClass = "short" | "weekly" | "monthly" | "other";

/** A figure the back end sends as null when it has none. */
function finite(value: number | null): value is number {
  return value !== null && Number.isFinite(value);
}

export function windowClass(window: QuotaWindow): WindowClass {
  const label = window.label.toLowerCase();
  const id = window.id.toLowerCase();
  const minutes = window.windowMinutes;
  if (minutes === 10080 || ["sem", "7d", "7 dia"].some((part) => label.includes(part)) || id.includes("week")) return "weekly";
  if (minutes === 43200 || label.includes("mens") || label.includes("30d") || id.includes("month")) return "monthly";
  if ((finite(minutes) && minutes <= 300) || ["5h", "5 hora", "sess"].some((part) => label.includes(part)) || id.includes("sess"))
    return "short";
  return "other";
}

const LAST_30_DAYS: Omit<Cycle, "startUnixMs"> = { label: "últimos 30 dias", badge: "ÚLTIMOS 30 DIAS" };

const RENEWED: Record<WindowClass, Omit<Cycle, "startUnixMs">> = {
  short: { label: "janela atual (5h)", badge: "JANELA ATUAL (5H)" },
  weekly: { label: "ciclo semanal renovado", badge: "CICLO SEMANAL (RENOVADO)" },
  monthly: { label: "ciclo mensal renovado", badge: "CICLO MENSAL (RENOVADO)" },
  other: { label: "ciclo renovado", badge: "CICLO RENOVADO" },
};

const CURRENT: Record<WindowClass, Omit<Cycle, "startUnixMs">> = {
  short: { label: "janela atual (5h)", badge: "JANELA ATUAL (5H)" },
  weekly: { label: "ciclo semanal", badge: "CICLO SEMANAL (7 DIAS)" },
  monthly: { label: "ciclo mensal", badge: "CICLO MENSAL" },
  other: { label: "ciclo atual", badge: "CICLO ATUAL" },
};

const CLASS_MINUTES: Record<WindowClass, number | undefined> = { short: 300, weekly: 10080, monthly: 43200, other: undefined };

/** The cycle a window's history is drawn for; credits (no window) take the last 30 days. */
export function historyCycle(window: QuotaWindow | null, nowMs: number): Cycle {
  if (!window) return { startUnixMs: Math.max(0, nowMs - 30 * DAY_MS), ...LAST_30_DAYS };
  const kind = windowClass(window);
  const minutes = finite(window.windowMinutes) && window.windowMinutes > 0 ? window.windowMinutes : CLASS_MINUTES[kind];
  const reset = knownResetMs(window.resetsAtUnixSeconds, nowMs);
  if (reset !== undefined && reset <= nowMs) return { startUnixMs: reset, ...RENEWED[kind] };
  if (reset !== undefined && minutes !== undefined) {
    return { startUnixMs: Math.max(0, reset - minutes * MINUTE_MS), ...CURRENT[kind] };
  }
  switch (kind) {
    case "short":
      return { startUnixMs: Math.max(0, nowMs - minutes! * MINUTE_MS), ...CURRENT.short };
    case "weekly":
      return { startUnixMs: Math.max(0, nowMs - 7 * DAY_MS), ...CURRENT.weekly };
    case "monthly":
      return { startUnixMs: Math.max(0, nowMs - 30 * DAY_MS), ...CURRENT.monthly };
    default:
      return { startUnixMs: Math.max(0, nowMs - 30 * DAY_MS), ...LAST_30_DAYS };
  }
}

export interface ChartValue {
  at: number;
  value: number;
}

/** The values of the points inside the cycle, oldest first, thinned to at most 90. */
export function chartValues(points: HistoryPoint[], cycleStart: number, credits: boolean): ChartValue[] {
  const values: ChartValue[] = [];
  for (const point of points) {
    if (point.sampledAtUnixMs < cycleStart) continue;
    let value: number | undefined;
    if (credits) value = finite(point.creditsRemaining) ? point.creditsRemaining : undefined;
    else if (finite(point.usedPercent)) value = point.usedPercent;
    else if (finite(point.remainingPercent)) value = 100 - point.remainingPercent;
    if (value !== undefined) values.push({ at: point.sampledAtUnixMs, value });
  }
  values.sort((a, b) => a.at - b.at);
  return thinned(values, MOST_CHART_POINTS);
}

/** `most` evenly spaced entries, the first and the last always among them. */
export function thinned<T>(values: T[], most: number): T[] {
  if (values.length <= most) return values;
  const step = (values.length - 1) / (most - 1);
  return Array.from({ length: most }, (_, index) => values[Math.round(index * step)]);
}

export interface ChartFigures {
  peak: ChartValue;
  average: number;
  peakDay: number;
}

function localDay(at: number): number {
  const day = new Date(at);
  return new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
}

/** The highest point (the later on a tie), the average and the local day of the highest value. */
export function chartFigures(values: ChartValue[]): ChartFigures | null {
  if (values.length === 0) return null;
  let peak = values[0];
  let sum = 0;
  for (const entry of values) {
    sum += entry.value;
    if (entry.value >= peak.value) peak = entry;
  }
  return { peak, average: sum / values.length, peakDay: localDay(peak.at) };
}

const cache = new Map<string, { at: number; points: HistoryPoint[] }>();

export function clearHistoryCache(): void {
  cache.clear();
}

/** The stored points of one window since the cycle start, kept five minutes per window and cycle. */
export async function readHistory(providerId: string, windowId: string, cycleStart: number, nowMs: number): Promise<HistoryPoint[]> {
  const key = JSON.stringify([providerId, windowId, cycleStart]);
  const held = cache.get(key);
  if (held && nowMs - held.at < HISTORY_CACHE_MS) return held.points;
  const answer = await callCommand("get_quota_history", { providerId, windowId, days: 30, sinceUnixMs: cycleStart });
  const points = answer.points;
  cache.set(key, { at: nowMs, points });
  return points;
}
