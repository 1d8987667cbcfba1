import { quotaWindow } from "../../test/quotaFixtures";
import { chartFigures, chartValues, historyCycle, thinned, type HistoryPoint } from "./history";

const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);
const DAY = 86_400_000;
const seconds = (ms: number) => ms / 1000;

test.each([
  ["credits: the last 30 days", null, NOW - 30 * DAY, "ÚLTIMOS 30 DIAS"],
  [
    "weekly with a reset ahead: reset minus its length",
    quotaWindow({ id: "week", label: "Semanal", windowMinutes: 10080, resetsAtUnixSeconds: seconds(NOW + DAY) }),
    NOW + DAY - 7 * DAY,
    "CICLO SEMANAL (7 DIAS)",
  ],
  [
    "monthly renewed: from the reset",
    quotaWindow({ id: "month", label: "Mensal", windowMinutes: null, resetsAtUnixSeconds: seconds(NOW - DAY) }),
    NOW - DAY,
    "CICLO MENSAL (RENOVADO)",
  ],
  ["short without reset: its length back", quotaWindow({ windowMinutes: 300 }), NOW - 300 * 60_000, "JANELA ATUAL (5H)"],
  [
    "an unknown window without reset: the last 30 days",
    quotaWindow({ id: "x", label: "Modelo", windowMinutes: null }),
    NOW - 30 * DAY,
    "ÚLTIMOS 30 DIAS",
  ],
])("%s", (_name, window, start, badge) => {
  const cycle = historyCycle(window, NOW);
  expect(cycle.startUnixMs).toBe(start);
  expect(cycle.badge).toBe(badge);
});

function point(at: number, overrides: Partial<HistoryPoint> = {}): HistoryPoint {
  return { providerId: "codex", windowId: "w", label: "W", usedPercent: null, remainingPercent: null, creditsRemaining: null, sampledAtUnixMs: at, ...overrides };
}

test("values: inside the cycle, used or 100 − remaining, sorted, without gaps", () => {
  const values = chartValues(
    [point(30, { usedPercent: 10 }), point(5, { usedPercent: 99 }), point(20, { remainingPercent: 75 }), point(25)],
    10,
    false,
  );
  expect(values).toEqual([
    { at: 20, value: 25 },
    { at: 30, value: 10 },
  ]);
  expect(chartValues([point(20, { creditsRemaining: 4.5, usedPercent: 3 })], 0, true)).toEqual([{ at: 20, value: 4.5 }]);
});

test("more than 90 values thin to 90 with the first and last kept; the later peak wins a tie", () => {
  const many = Array.from({ length: 500 }, (_, index) => index);
  const kept = thinned(many, 90);
  expect(kept).toHaveLength(90);
  expect([kept[0], kept.at(-1)]).toEqual([0, 499]);
  const figures = chartFigures([
    { at: NOW - DAY, value: 50 },
    { at: NOW, value: 50 },
    { at: NOW + 1, value: 20 },
  ])!;
  expect(figures.peak.at).toBe(NOW);
  expect(figures.average).toBe(40);
});
