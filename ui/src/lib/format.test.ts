import { formatBytes, formatDuration, formatNumber, formatRelativeTime } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [undefined, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
    [Number.NEGATIVE_INFINITY, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1,0 KB"],
    [1536, "1,5 KB"],
    [1048576, "1,0 MB"],
    [5.25 * 1048576, "5,3 MB"],
    [1073741824, "1,0 GB"],
    [1.5 * 1073741824 * 1024, "1536,0 GB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("formatRelativeTime", () => {
  // Local wall-clock instants, so the cases hold in any time zone.
  const now = new Date(2024, 2, 15, 10, 30).getTime(); // Friday 15/03/2024 10:30
  const at = (day: number, hour: number, minute = 0) => new Date(2024, 2, day, hour, minute).getTime();
  const weekday = (ms: number) => new Intl.DateTimeFormat("pt-BR", { weekday: "short" }).format(new Date(ms));

  it.each([
    ["missing", undefined, "Data indisponível"],
    ["zero", 0, "Data indisponível"],
    ["not a number", Number.NaN, "Data indisponível"],
    ["30 s ago", now - 30_000, "Agora mesmo"],
    ["in the future", now + 3_600_000, "Agora mesmo"],
    ["5 min ago", now - 5 * 60_000, "Há 5 min"],
    ["59 min ago", now - 59 * 60_000, "Há 59 min"],
    ["earlier today", at(15, 8, 5), "Hoje às 08:05"],
    ["yesterday evening, under 24 h", at(14, 22, 0), "Ontem às 22:00"],
    ["yesterday morning, over 24 h", at(14, 9, 15), "Ontem às 09:15"],
  ])("%s", (_name, instant, text) => {
    expect(formatRelativeTime(instant, now)).toBe(text);
  });

  it("gives two calendar days back its weekday even when under 48 hours old", () => {
    const early = new Date(2024, 2, 15, 1, 0).getTime();
    const twoDaysBack = at(13, 23, 0); // 26 h before 01:00 on the 15th
    expect(formatRelativeTime(twoDaysBack, early)).toBe(`${weekday(twoDaysBack)} às 23:00`);
  });

  it.each([
    ["3 days ago", at(12, 14, 0)],
    ["6 days ago", at(9, 11, 0)],
  ])("uses the weekday within a week: %s", (_name, instant) => {
    expect(formatRelativeTime(instant, now)).toBe(`${weekday(instant)} às ${new Date(instant).getHours()}:00`);
  });

  it("gives the full date from a week on", () => {
    expect(formatRelativeTime(at(1, 7, 4), now)).toBe("01/03/2024, 07:04");
  });
});

describe("formatDuration", () => {
  it.each([
    [undefined, ""],
    [0, ""],
    [-1, ""],
    [Number.NaN, ""],
    [850, "850 ms"],
    [999, "999 ms"],
    [1000, "1 s"],
    [1234, "1,2 s"],
    [61_500, "61,5 s"],
  ])("%s ms reads %j", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe("formatNumber", () => {
  it.each([
    [12.345, "%", "12,3%"],
    [1234.5, "", "1.234,5"],
    [7, " GB", "7 GB"],
    [0, "%", "0%"],
    [null, "%", "—"],
    [undefined, "", "—"],
    [Number.NaN, " MB", "—"],
    ["12", "", "—"],
    [Number.POSITIVE_INFINITY, "", "∞"],
  ])("%s with %j reads %j", (value, suffix, text) => {
    expect(formatNumber(value, suffix)).toBe(text);
  });
});
