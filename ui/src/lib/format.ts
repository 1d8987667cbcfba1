// Number, size and time formats shared by every view. All output is pt-BR.

const LOCALE = "pt-BR";

const oneDecimal = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 1 });

function isUsableNumber(value: unknown): value is number {
  return typeof value === "number" && !Number.isNaN(value);
}

/** A measured value with at most one decimal and an optional suffix; "—" when there is none. */
export function formatNumber(value: unknown, suffix = ""): string {
  if (!isUsableNumber(value)) return "—";
  return oneDecimal.format(value) + suffix;
}

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

function withComma(value: number): string {
  return value.toFixed(1).replace(".", ",");
}

/**
 * Sizes in bytes: "0 B" for nothing, whole bytes below 1 KB, else one decimal in KB, MB or GB.
 * An infinite size is no measurement either, so it reads as nothing rather than "Infinity GB".
 */
export function formatBytes(bytes: unknown): string {
  if (!isUsableNumber(bytes) || !Number.isFinite(bytes) || bytes <= 0) return "0 B";
  if (bytes < KB) return `${Math.round(bytes)} B`;
  if (bytes < MB) return `${withComma(bytes / KB)} KB`;
  if (bytes < GB) return `${withComma(bytes / MB)} MB`;
  return `${withComma(bytes / GB)} GB`;
}

const clock = new Intl.DateTimeFormat(LOCALE, { hour: "2-digit", minute: "2-digit" });
const weekday = new Intl.DateTimeFormat(LOCALE, { weekday: "short" });
const fullDate = new Intl.DateTimeFormat(LOCALE, {
  day: "2-digit",
  month: "2-digit",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

function sameCalendarDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** An instant (Unix ms) relative to now: "Agora mesmo", "Há 5 min", "Hoje às 14:07", "Ontem às …", weekday, date. */
export function formatRelativeTime(unixMs: unknown, nowMs: number = Date.now()): string {
  if (!isUsableNumber(unixMs) || unixMs <= 0) return "Data indisponível";
  const diff = nowMs - unixMs;
  const minutes = Math.floor(diff / MINUTE);
  if (minutes < 1) return "Agora mesmo";
  if (minutes < 60) return `Há ${minutes} min`;

  const then = new Date(unixMs);
  const now = new Date(nowMs);
  const hours = Math.floor(diff / HOUR);
  const days = Math.floor(diff / DAY);
  const time = clock.format(then);
  if (hours < 24 && sameCalendarDay(then, now)) return `Hoje às ${time}`;

  // "Ontem" means the previous calendar day. Counting whole 24-hour days instead
  // would call 23:00 of two days ago "Ontem" at 01:00 today, which reads wrong:
  // such an instant gets its weekday like the rest of the week.
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12);
  if (sameCalendarDay(then, yesterday)) return `Ontem às ${time}`;
  if (days < 7) return `${weekday.format(then)} às ${time}`;
  return fullDate.format(then);
}

/** A duration in ms: "" for nothing, "850 ms" below a second, "1,2 s" from a second up. */
export function formatDuration(ms: unknown): string {
  if (!isUsableNumber(ms) || ms <= 0) return "";
  if (ms >= 1000) return `${oneDecimal.format(ms / 1000)} s`;
  return `${oneDecimal.format(ms)} ms`;
}

/** A count with its noun in the number it takes: "1 item", "0 itens", "3 itens". */
export function countOf(count: number, one: string, many: string, write: (value: number) => string = String): string {
  return `${write(count)} ${count === 1 ? one : many}`;
}
