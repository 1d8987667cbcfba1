import { shown } from "../lib/machineText";
import { memo, useId, useLayoutEffect, useRef, useState } from "react";
import { DEFAULT_WIDGET_COLOUR } from "../lib/usage";
import { FALLBACK_WIDTH, sparklineGeometry } from "./sparklineGeometry";

export interface SparklineProps {
  values: readonly (number | null | undefined)[];
  /** Shows the placeholder instead of the bars. */
  loading?: boolean;
  /** The placeholder shimmers: a read it waits for is out. Without, it is still. */
  moving?: boolean;
  color?: string;
  height?: number;
  min?: number;
  max?: number;
  showGrid?: boolean;
  barWidth?: number;
  barGap?: number;
  ariaLabel?: string;
}

function useMeasuredWidth(ref: React.RefObject<HTMLDivElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = (next: number) => setWidth((prev) => (Math.abs(prev - next) < 0.5 ? prev : next));
    measure(element.getBoundingClientRect().width);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      for (const entry of entries) measure(entry.contentRect.width);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return width || FALLBACK_WIDTH;
}

function SparklineImpl({
  values,
  loading = false,
  moving = false,
  color = DEFAULT_WIDGET_COLOUR,
  height = 28,
  min = 0,
  max = 100,
  showGrid = false,
  barWidth = 4,
  barGap = 2,
  ariaLabel = "Gráfico de telemetria",
}: SparklineProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const width = useMeasuredWidth(boxRef);
  const g = typeof height === "number" && Number.isFinite(height) && height > 0 ? height : 40;
  const gradientId = `spark-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const geometry = sparklineGeometry(values, width, { height: g, min, max, barWidth, barGap });
  const empty = !loading && geometry.bars.length === 0;

  // The height and colour only script knows go in as custom properties (CSSOM),
  // never as style attributes in markup.
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    box.style.setProperty("--spark-height", `${g}px`);
    box.style.setProperty("--spark-colour", color);
  }, [g, color]);

  return (
    <div ref={boxRef} className="sparkline" role="img" aria-label={shown(ariaLabel)}>
      {loading ? (
        <div
          className={`sparkline__placeholder skeleton${moving ? " skeleton--moving" : ""}`}
          role="status"
          aria-label="Coletando dados do gráfico"
        />
      ) : empty ? (
        <div className="sparkline__empty">Indisponível · sem amostras válidas</div>
      ) : (
        <svg className="sparkline__svg" width={width} height={g} viewBox={`0 0 ${width} ${g}`} aria-hidden="true">
          <defs>
            <linearGradient
              id={gradientId}
              gradientUnits="userSpaceOnUse"
              x1={geometry.start}
              y1={0}
              x2={width}
              y2={0}
            >
              <stop offset="0" className="sparkline__stop" stopOpacity={0.2} />
              <stop offset="1" className="sparkline__stop" stopOpacity={1} />
            </linearGradient>
          </defs>
          {showGrid && (
            <g className="sparkline__grid">
              <line x1={0} x2={width} y1={2} y2={2} />
              <line x1={0} x2={width} y1={(2 + g) / 2} y2={(2 + g) / 2} />
              <line x1={0} x2={width} y1={g} y2={g} />
            </g>
          )}
          <g stroke={`url(#${gradientId})`} strokeWidth={geometry.thickness}>
            {geometry.bars.map((bar) => (
              <line key={bar.index} x1={bar.x} x2={bar.x} y1={bar.y1} y2={bar.y2} />
            ))}
          </g>
        </svg>
      )}
    </div>
  );
}

function sameSeries(a: SparklineProps, b: SparklineProps): boolean {
  const { values: va, ...ra } = a;
  const { values: vb, ...rb } = b;
  if (va.length !== vb.length) return false;
  for (let i = 0; i < va.length; i++) if (!Object.is(va[i], vb[i])) return false;
  const keys = new Set([...Object.keys(ra), ...Object.keys(rb)]);
  for (const key of keys) {
    if (!Object.is((ra as Record<string, unknown>)[key], (rb as Record<string, unknown>)[key])) return false;
  }
  return true;
}

/** Bar chart of a series of samples; redraws only when its options or sample values change. */
export const Sparkline = memo(SparklineImpl, sameSeries);
