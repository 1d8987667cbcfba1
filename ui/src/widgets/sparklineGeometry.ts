export interface SparklineScale {
  height: number;
  min: number;
  max: number;
  barWidth: number;
  barGap: number;
}

export interface SparklineBar {
  index: number;
  x: number;
  y1: number;
  y2: number;
}

export interface SparklineGeometry {
  slot: number;
  thickness: number;
  start: number;
  bars: SparklineBar[];
}

export const FALLBACK_WIDTH = 320;

/** Where each bar of a series stands: the newest sample at the right edge, gaps keep their slot. */
export function sparklineGeometry(values: readonly unknown[], width: number, scale: SparklineScale): SparklineGeometry {
  const w = width > 0 && Number.isFinite(width) ? width : FALLBACK_WIDTH;
  const g = scale.height;
  const n = values.length;
  const range = scale.max - scale.min || 1;
  const slot = n > 0 ? Math.min(scale.barWidth + scale.barGap, w / n) : scale.barWidth + scale.barGap;
  const thickness = Math.max(0.5, Math.min(scale.barWidth, 0.78 * slot));
  const start = w - slot * n;
  const bars: SparklineBar[] = [];
  values.forEach((raw, index) => {
    if (typeof raw !== "number" || !Number.isFinite(raw)) return;
    const v = Math.min(scale.max, Math.max(scale.min, raw));
    bars.push({ index, x: start + slot * (index + 0.5), y1: g, y2: g - ((v - scale.min) / range) * (g - 2) });
  });
  return { slot, thickness, start, bars };
}
