// The AI-subscription quota records as the back end sends them, and the rules both quota
// views (the page and the quick panel's summary) apply to them.
import type { QuotaWindow, ProviderUsage, SubscriptionUsageReport, SubscriptionSettings } from "../../contract.generated";

export type { QuotaWindow, ProviderUsage, SubscriptionUsageReport, SubscriptionSettings };
// What the views read back from their storage is checked against the back end's own schema.
export { isProviderUsage, isSubscriptionUsageReport } from "../../contract.generated";

export type KeyProviderId = "openrouter" | "opencode-go";

export const USAGE_UPDATED_EVENT = "ondra://subscription-usage-updated";
export const REPORT_STORAGE_KEY = "ondra-subscription-report";
export const PROVIDERS_STORAGE_KEY = "ondra-subscription-providers";
export const UNAVAILABLE = "Indisponível";

/** A figure the back end sends as null when it has none. */
function finite(value: number | null): value is number {
  return value !== null && Number.isFinite(value);
}

function text(value: string | null): string {
  return value?.trim() ?? "";
}

/** A share clamped to 0 … 100, else none. */
export function windowPercent(value: number | null): number | undefined {
  return finite(value) ? Math.min(100, Math.max(0, value)) : undefined;
}

export function isUsableWindow(window: QuotaWindow): boolean {
  return windowPercent(window.remainingPercent) !== undefined && !text(window.unavailableReason);
}

export function hasCredits(provider: ProviderUsage): boolean {
  return finite(provider.creditsRemaining) && provider.creditsRemaining >= 0;
}

export function isAvailableProvider(provider: ProviderUsage): boolean {
  return provider.status === "available" && (provider.windows.some(isUsableWindow) || hasCredits(provider));
}

export function isSwitchedOff(provider: ProviderUsage, settings: SubscriptionSettings | null): boolean {
  return provider.disabled || (settings?.disabledProviders.includes(provider.id) ?? false);
}

export function isKeyProvider(id: string): id is KeyProviderId {
  return id === "openrouter" || id === "opencode-go";
}

const money = new Intl.NumberFormat("pt-BR", { minimumFractionDigits: 2, maximumFractionDigits: 4 });
const upToFour = new Intl.NumberFormat("pt-BR", { maximumFractionDigits: 4 });
const upToTwo = new Intl.NumberFormat("pt-BR", { maximumFractionDigits: 2 });

/** US dollars: "$ " and 2 to 4 decimals; "Indisponível" without a balance. */
export function formatMoney(value: number | null): string {
  return finite(value) && value >= 0 ? `$ ${money.format(value)}` : UNAVAILABLE;
}

/** A plain amount with 2 to 4 decimals; "Indisponível" without one. */
export function formatAmount(value: number | null): string {
  return finite(value) && value >= 0 ? money.format(value) : UNAVAILABLE;
}

export function formatUpToFour(value: number): string {
  return upToFour.format(value);
}

export function formatUpToTwo(value: number): string {
  return upToTwo.format(value);
}

/** "pro_plus" → "Pro Plus"; nothing for a blank plan. */
export function formatPlan(plan: string | null): string | undefined {
  const words = text(plan)
    .split("_")
    .filter((word) => word.trim() !== "");
  if (words.length === 0) return undefined;
  return words.map((word) => word.charAt(0).toUpperCase() + word.slice(1)).join(" ");
}

export function resetHasPassed(window: QuotaWindow, nowMs: number): boolean {
  return finite(window.resetsAtUnixSeconds) && window.resetsAtUnixSeconds * 1000 <= nowMs;
}

/** No window lasts for years: a reset further ahead (a "no end" value such as 9999-12-31) says no reset date. */
export const FARTHEST_RESET_MS = 20 * 365 * 86_400_000;

/** A reset as Unix milliseconds, when there is one not too far ahead of now to matter. */
export function knownResetMs(resetsAtUnixSeconds: number | null, nowMs: number): number | undefined {
  if (!finite(resetsAtUnixSeconds)) return undefined;
  const resetMs = resetsAtUnixSeconds * 1000;
  return resetMs - nowMs > FARTHEST_RESET_MS ? undefined : resetMs;
}

export function resetText(resetsAtUnixSeconds: number | null, nowMs: number): string {
  const resetMs = knownResetMs(resetsAtUnixSeconds, nowMs);
  if (resetMs === undefined) return "Reset não informado";
  const leftMs = resetMs - nowMs;
  if (leftMs <= 0) return "Ciclo renovado";
  const minutes = Math.max(1, Math.ceil(leftMs / 60_000));
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  if (days >= 1) return `Reseta em ${days}d ${hours}h`;
  if (minutes >= 60) return `Reseta em ${hours}h ${minutes % 60}min`;
  return `Reseta em ${minutes}min`;
}

/** A window length in minutes when it is a positive number; windows without one are told by label. */
function windowLength(window: QuotaWindow): number | undefined {
  const minutes = window.windowMinutes;
  return finite(minutes) && minutes > 0 ? minutes : undefined;
}

/**
 * "5h", "7d", "30d", or a short form of the label, for the quick panel's bars. Without a
 * length, each test looks at the label or at the id as the rule names it, never at the two
 * run together, so an id such as "semantic-pro" does not make a weekly window.
 */
export function shortWindowLabel(window: QuotaWindow): string {
  const minutes = windowLength(window);
  if (minutes !== undefined) {
    if (minutes % 1440 === 0) return `${minutes / 1440}d`;
    if (minutes % 60 === 0) return `${minutes / 60}h`;
    return `${Math.round(minutes)}min`;
  }
  const label = text(window.label).toLowerCase();
  const id = text(window.id).toLowerCase();
  const inLabel = (...parts: string[]) => parts.some((part) => label.includes(part));
  if (inLabel("sess", "5h", "5 hora") || id.includes("sess")) return "5h";
  if (inLabel("sem", "7d", "7 dia") || id.includes("week")) return "7d";
  if (inLabel("mensal", "30d") || id.includes("month")) return "30d";
  const shown = text(window.label) || "Cota";
  const characters = Array.from(shown);
  return characters.length > 6 ? `${characters.slice(0, 4).join("")}…` : shown;
}

/** The quick panel's plan text: the plan as given, in capitals, or "ATUAL" when it is blank. */
export function summaryPlan(plan: string | null): string {
  const given = text(plan);
  return given ? given.toUpperCase() : "ATUAL";
}

export type BarLevel = "normal" | "warning" | "critical";

/** How close a remaining share is to running out. */
export function barLevel(remaining: number): BarLevel {
  if (remaining <= 20) return "critical";
  if (remaining <= 45) return "warning";
  return "normal";
}

/**
 * The quick panel's bars of one provider: the tightest window of each length, shortest
 * lengths first (windows of unknown length last), at most two.
 */
export function summaryBars(provider: ProviderUsage): QuotaWindow[] {
  const groups = new Map<string, { minutes: number | undefined; window: QuotaWindow }>();
  for (const window of provider.windows.filter(isUsableWindow)) {
    const minutes = windowLength(window);
    const key = minutes !== undefined ? `m:${minutes}` : `l:${text(window.label) || text(window.id) || "cota"}`;
    const held = groups.get(key);
    if (!held) groups.set(key, { minutes, window });
    else if (windowPercent(window.remainingPercent)! < windowPercent(held.window.remainingPercent)!) held.window = window;
  }
  return [...groups.values()]
    .sort((a, b) => (a.minutes ?? Infinity) - (b.minutes ?? Infinity))
    .slice(0, 2)
    .map((group) => group.window);
}

/** The stored value under `key`, or nothing when it is missing or cannot be read. */
export function readStored(key: string): unknown {
  try {
    const raw = window.localStorage.getItem(key);
    return raw === null ? undefined : JSON.parse(raw);
  } catch {
    return undefined;
  }
}

export function writeStored(key: string, value: unknown): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // A full or refused storage only costs the instant drawing of the next opening.
  }
}
