import { shown } from "../../lib/machineText";
import { useRef } from "react";
import { useCssVars } from "../../lib/cssVars";
import { Sparkline } from "../../widgets/Sparkline";

export interface DetailedChartProps {
  title: string;
  subtitle?: string;
  current: string;
  history: readonly number[];
  color: string;
  ariaLabel: string;
  loading: boolean;
  /** The placeholder moves only while the read it waits for is out. */
  moving?: boolean;
}

function validSamples(history: readonly number[]): number[] {
  return history.filter((value) => typeof value === "number" && Number.isFinite(value));
}

/** "PICO" and "MÉDIA" of a history: whole percent, "Indisponível" without a sample. */
export function peakAndMean(history: readonly number[]): { peak: string; mean: string } {
  const samples = validSamples(history);
  if (samples.length === 0) return { peak: "Indisponível", mean: "Indisponível" };
  const peak = Math.round(Math.max(...samples));
  const mean = Math.round(samples.reduce((sum, value) => sum + value, 0) / samples.length);
  return { peak: `${peak}%`, mean: `${mean}%` };
}

/** The chart loads during the first telemetry and while its history holds a single sample. */
export function chartLoading(initialTelemetry: boolean, history: readonly number[]): boolean {
  return initialTelemetry || validSamples(history).length === 1;
}

export function DetailedChart({ title, subtitle, current, history, color, ariaLabel, loading, moving = false }: DetailedChartProps) {
  const ref = useRef<HTMLDivElement>(null);
  useCssVars(ref, { "--chart-colour": color });
  const { peak, mean } = peakAndMean(history);
  return (
    <div ref={ref} className="detailed-chart">
      <div className="detailed-chart__header">
        <div className="detailed-chart__titles">
          <span className="detailed-chart__title">{shown(title)}</span>
          {subtitle ? <span className="detailed-chart__subtitle">{shown(subtitle)}</span> : null}
        </div>
        <div className="detailed-chart__badges">
          <span className="detailed-chart__badge detailed-chart__badge--current">ATUAL: {shown(current)}</span>
          <span className="detailed-chart__badge">PICO: {shown(peak)}</span>
          <span className="detailed-chart__badge">MÉDIA: {shown(mean)}</span>
        </div>
      </div>
      <div className="detailed-chart__body">
        <div className="detailed-chart__axis" aria-hidden="true">
          <span>100%</span>
          <span>50%</span>
          <span>0%</span>
        </div>
        <div className="detailed-chart__plot">
          {loading ? (
            <div
              className={`detailed-chart__placeholder skeleton${moving ? " skeleton--moving" : ""}`}
              role="status"
              aria-label={shown(`Coletando ${title.toLowerCase()}`)}
            >
              COLETANDO PRIMEIRAS AMOSTRAS
            </div>
          ) : (
            <Sparkline values={history} color={color} height={96} showGrid barWidth={6} barGap={3} ariaLabel={shown(ariaLabel)} />
          )}
        </div>
      </div>
      <div className="detailed-chart__timeline" aria-hidden="true">
        <span>Primeira amostra</span>
        <span>Amostras coletadas</span>
        <span>Agora</span>
      </div>
    </div>
  );
}
