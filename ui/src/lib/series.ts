/** How many samples a history series keeps: the sparklines draw this many points. */
export const SERIES_LENGTH = 30;

/** Appends a sample and drops the oldest beyond the series length. */
export function pushSample(series: number[], value: number): number[] {
  const next = [...series, value];
  return next.length > SERIES_LENGTH ? next.slice(next.length - SERIES_LENGTH) : next;
}
