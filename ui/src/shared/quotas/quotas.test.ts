import { provider, quotaWindow, report } from "../../test/quotaFixtures";
import {
  barLevel,
  formatMoney,
  formatPlan,
  isAvailableProvider,
  isSubscriptionUsageReport,
  resetText,
  shortWindowLabel,
  summaryBars,
  summaryPlan,
  windowPercent,
} from "./quotas";

const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);

// A stored report is read back only in the back end's shape: every key of the report, of a
// provider and of a window is left out and given a value of another type in turn.
type Json = Record<string, unknown>;
const stored = () => report([provider("codex", { creditsRemaining: 5, plan: "pro" })]) as unknown as Json;
const providerOf = (value: Json) => (value.providers as Json[])[0];
const windowOf = (value: Json) => (providerOf(value).windows as Json[])[0];
const places: [string, (value: Json) => Json][] = [
  ["report", (value) => value],
  ["provider", providerOf],
  ["window", windowOf],
];
// A value of no type the key allows: a null stands for a text or a number, so an object is neither.
const otherType = (value: unknown) => (value === null ? {} : typeof value === "string" ? 1 : "1");
const storedChanges = places.flatMap(([place, at]) =>
  Object.keys(at(stored())).flatMap((key) => [
    [`${place} without ${key}`, at, key, undefined] as const,
    [`${place} with ${key} of another type`, at, key, otherType(at(stored())[key])] as const,
  ]),
);

test("a stored report of the back end's shape reads back, nulls where the contract allows them", () => {
  expect(isSubscriptionUsageReport(stored())).toBe(true);
  expect(isSubscriptionUsageReport(report([provider("codex", { windows: [quotaWindow({ remainingPercent: null })] })]))).toBe(true);
  expect(isSubscriptionUsageReport(report([]))).toBe(true);
});

test.each(storedChanges)("a stored %s is refused", (_, at, key, value) => {
  const changed = stored();
  if (value === undefined) delete at(changed)[key];
  else at(changed)[key] = value;
  expect(isSubscriptionUsageReport(changed)).toBe(false);
});

test.each([null, [], "report", 1])("a stored %j is refused", (value) => {
  expect(isSubscriptionUsageReport(value)).toBe(false);
});
const inMinutes = (minutes: number) => (NOW + minutes * 60_000) / 1000;

test.each([
  [12.5, "$ 12,50"],
  [0, "$ 0,00"],
  [3.14159, "$ 3,1416"],
  [1234.5, "$ 1.234,50"],
  [-1, "Indisponível"],
  [null, "Indisponível"],
  [Number.NaN, "Indisponível"],
])("money %s → %s", (value, shown) => {
  expect(formatMoney(value)).toBe(shown);
});

test.each([
  [inMinutes(0.2), "Reseta em 1min"],
  [inMinutes(59), "Reseta em 59min"],
  [inMinutes(60), "Reseta em 1h 0min"],
  [inMinutes(135.5), "Reseta em 2h 16min"],
  [inMinutes(1440 + 180), "Reseta em 1d 3h"],
  [inMinutes(0), "Ciclo renovado"],
  [inMinutes(-30), "Ciclo renovado"],
  [null, "Reset não informado"],
  [inMinutes(20 * 365 * 1440), "Reseta em 7300d 0h"],
  [inMinutes(20 * 365 * 1440 + 1), "Reset não informado"],
  [253402300799, "Reset não informado"], // 9999-12-31T23:59:59Z, a "no end" value
  [253402300799000, "Reset não informado"],
  [Number.MAX_SAFE_INTEGER, "Reset não informado"],
])("reset %s → %s", (reset, shown) => {
  expect(resetText(reset, NOW)).toBe(shown);
});

test.each([
  [{ windowMinutes: 300 }, "5h"],
  [{ windowMinutes: 10080 }, "7d"],
  [{ windowMinutes: 90 }, "90min"],
  [{ windowMinutes: 90.4 }, "90min"],
  [{ windowMinutes: null, label: "Sessão atual", id: "x" }, "5h"],
  [{ windowMinutes: null, label: "Extra", id: "session-extra" }, "5h"],
  [{ windowMinutes: null, label: "Janela 5 horas", id: "x" }, "5h"],
  [{ windowMinutes: null, label: "Semana", id: "x" }, "7d"],
  [{ windowMinutes: null, label: "Pro", id: "weekly-pro" }, "7d"],
  [{ windowMinutes: 0, label: "Ciclo", id: "monthly" }, "30d"],
  [{ windowMinutes: -5, label: "Mensal", id: "x" }, "30d"],
  // The label-only tests do not look at the id, nor at the label and id run together.
  [{ windowMinutes: null, label: "Extra", id: "5h-extra" }, "Extra"],
  [{ windowMinutes: null, label: "Pro", id: "semantic-pro" }, "Pro"],
  [{ windowMinutes: null, label: "Flux", id: "mensal" }, "Flux"],
  [{ windowMinutes: null, label: "Ciclo", id: "tokens-30d" }, "Ciclo"],
  [{ windowMinutes: null, label: "Gemini Pro", id: "x" }, "Gemi…"],
  [{ windowMinutes: null, label: "Flash", id: "x" }, "Flash"],
  [{ windowMinutes: null, label: "  ", id: "x" }, "Cota"],
])("short label of %o is %s", (overrides, shown) => {
  expect(shortWindowLabel(quotaWindow(overrides))).toBe(shown);
});

test("plans, shares and bar levels", () => {
  expect(formatPlan("pro_plus")).toBe("Pro Plus");
  expect(formatPlan("  ")).toBeUndefined();
  expect([summaryPlan("google_ai_pro"), summaryPlan("Max 20x"), summaryPlan(" "), summaryPlan(null)]).toEqual([
    "GOOGLE_AI_PRO",
    "MAX 20X",
    "ATUAL",
    "ATUAL",
  ]);
  expect(windowPercent(120)).toBe(100);
  expect(windowPercent(-3)).toBe(0);
  expect(windowPercent(Number.POSITIVE_INFINITY)).toBeUndefined();
  expect([barLevel(20), barLevel(20.1), barLevel(45), barLevel(46)]).toEqual(["critical", "warning", "warning", "normal"]);
});

test("a provider is available with a usable window or a balance of zero or more", () => {
  expect(isAvailableProvider(provider("codex"))).toBe(true);
  expect(isAvailableProvider(provider("codex", { windows: [quotaWindow({ unavailableReason: "sem dados" })] }))).toBe(false);
  expect(isAvailableProvider(provider("openrouter", { windows: [], creditsRemaining: 0 }))).toBe(true);
  expect(isAvailableProvider(provider("openrouter", { windows: [], creditsRemaining: -1 }))).toBe(false);
  expect(isAvailableProvider(provider("codex", { status: "unavailable" }))).toBe(false);
});

test("summary bars: one bar per length, the tightest model of the week, shortest first", () => {
  const bars = summaryBars(
    provider("antigravity", {
      windows: [
        quotaWindow({ id: "pro-week", label: "Pro semanal", windowMinutes: 10080, remainingPercent: 60 }),
        quotaWindow({ id: "unknown", label: "Outra", windowMinutes: null, remainingPercent: 5 }),
        quotaWindow({ id: "flash-week", label: "Flash semanal", windowMinutes: 10080, remainingPercent: 25 }),
        quotaWindow({ id: "session", windowMinutes: 300, remainingPercent: 80 }),
      ],
    }),
  );
  expect(bars.map((bar) => [shortWindowLabel(bar), bar.id])).toEqual([
    ["5h", "session"],
    ["7d", "flash-week"],
  ]);
});

test("summary bars: a window of 0 minutes is grouped by its label, after the timed ones", () => {
  const bars = summaryBars(
    provider("codex", {
      windows: [
        quotaWindow({ id: "a", label: "Crédito", windowMinutes: 0, remainingPercent: 50 }),
        quotaWindow({ id: "b", label: "Crédito", windowMinutes: null, remainingPercent: 30 }),
        quotaWindow({ id: "c", windowMinutes: 10080, remainingPercent: 90 }),
      ],
    }),
  );
  expect(bars.map((bar) => bar.id)).toEqual(["c", "b"]);
});
