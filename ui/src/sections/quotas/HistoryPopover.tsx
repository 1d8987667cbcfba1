import { shown } from "../../lib/machineText";
import { useEffect, useId, useRef, useState } from "react";
import { formatMoney, formatUpToTwo, type QuotaWindow } from "../../shared/quotas/quotas";
import { chartFigures, chartValues, historyCycle, readHistory, type ChartValue, type HistoryPoint } from "./history";

const CLOSE_DELAY_MS = 120;
const CHART_WIDTH = 300;
const CHART_HEIGHT = 96;
const CHART_PAD = 6;

const dayMonth = new Intl.DateTimeFormat("pt-BR", { day: "2-digit", month: "2-digit" });
const time = new Intl.DateTimeFormat("pt-BR", { hour: "2-digit", minute: "2-digit" });

export interface HistoryPopoverProps {
  providerId: string;
  providerName: string;
  windowId: string;
  /** The window, or null for the credit balance. */
  window: QuotaWindow | null;
  label: string;
}

type Reading = { state: "loading" } | { state: "failed" } | { state: "ready"; points: HistoryPoint[] };

function formatValue(value: number, credits: boolean, providerId: string): string {
  if (!credits) return `${Math.round(value)}%`;
  return providerId === "openrouter" ? formatMoney(value) : `${formatUpToTwo(value)} créditos`;
}

function Chart({ values, credits, label }: { values: ChartValue[]; credits: boolean; label: string }) {
  const top = credits ? Math.max(1, ...values.map((entry) => entry.value)) : 100;
  const first = values[0].at;
  const span = values[values.length - 1].at - first || 1;
  const x = (at: number) => CHART_PAD + ((at - first) / span) * (CHART_WIDTH - 2 * CHART_PAD);
  const y = (value: number) => CHART_HEIGHT - CHART_PAD - (Math.min(top, Math.max(0, value)) / top) * (CHART_HEIGHT - 2 * CHART_PAD);
  const line = values.map((entry) => `${x(entry.at).toFixed(1)},${y(entry.value).toFixed(1)}`).join(" ");
  const figures = chartFigures(values)!;
  return (
    <svg className="su-chart" viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`} role="img" aria-label={shown(label)}>
      {[0.25, 0.5, 0.75].map((share) => (
        <line key={share} className="su-chart__grid" x1={0} x2={CHART_WIDTH} y1={CHART_HEIGHT * share} y2={CHART_HEIGHT * share} />
      ))}
      {values.length === 1 ? null : <polyline className="su-chart__line" points={line} />}
      <circle className="su-chart__peak" cx={x(figures.peak.at)} cy={y(figures.peak.value)} r={3.2} />
    </svg>
  );
}

function ReadingNote({ reading }: { reading: Reading }) {
  if (reading.state === "loading") return <p className="su-history__note">LENDO HISTÓRICO…</p>;
  if (reading.state === "failed") return <p className="su-history__note" role="alert">Não foi possível ler o histórico local.</p>;
  return null;
}

export function HistoryPopover({ providerId, providerName, windowId, window, label }: HistoryPopoverProps) {
  const [open, setOpen] = useState(false);
  const [reading, setReading] = useState<Reading>({ state: "loading" });
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const popoverId = useId();
  const credits = window === null;
  const [now] = useState(() => Date.now());
  const cycle = historyCycle(window, now);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setReading((held) => (held.state === "ready" ? held : { state: "loading" }));
    readHistory(providerId, windowId, cycle.startUnixMs, Date.now()).then(
      (points) => live && setReading({ state: "ready", points }),
      () => live && setReading({ state: "failed" }),
    );
    return () => {
      live = false;
    };
  }, [open, providerId, windowId, cycle.startUnixMs]);

  useEffect(() => () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
  }, []);

  const show = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
    setOpen(true);
  };
  const hideSoon = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => setOpen(false), CLOSE_DELAY_MS);
  };

  const values = reading.state === "ready" ? chartValues(reading.points, cycle.startUnixMs, credits) : [];
  const figures = chartFigures(values);
  const format = (value: number) => formatValue(value, credits, providerId);

  return (
    <span className="su-history" onPointerEnter={show} onPointerLeave={hideSoon} onFocus={show} onBlur={hideSoon}>
      <button
        type="button"
        className="su-history__button"
        title={shown(`Ver histórico de uso de ${label} — ${cycle.label}`)}
        aria-expanded={open}
        aria-controls={open ? popoverId : undefined}
        onClick={show}
      >
        <svg viewBox="0 0 16 16" width={14} height={14} aria-hidden="true">
          <polyline points="1.5,12 5.5,7.5 8.5,10 14.5,3.5" fill="none" stroke="currentColor" strokeWidth={1.6} />
        </svg>
        HISTÓRICO
      </button>
      {open && (
        <div id={popoverId} className="su-history__popover" role="dialog" aria-label={shown(`Histórico de ${label} — ${providerName}`)}>
          <div className="su-history__head">
            <strong>{shown(label)}</strong>
            <span className="su-badge">{shown(cycle.badge)}</span>
          </div>
          <ReadingNote reading={reading} />
          {reading.state === "ready" && !figures && (
            <p className="su-history__note">
              Sem histórico ainda no ciclo atual. Cada atualização de cotas registra um ponto — volte após as próximas leituras.
            </p>
          )}
          {figures && (
            <>
              <Chart values={values} credits={credits} label={shown(`Gráfico do histórico de ${label}`)} />
              <p className="su-history__peak">
                Pico: {shown(format(figures.peak.value))} em {shown(dayMonth.format(figures.peak.at))} · {shown(time.format(figures.peak.at))}
              </p>
              <dl className="su-history__figures">
                <div>
                  <dt>MÁX</dt>
                  <dd>{shown(format(figures.peak.value))}</dd>
                </div>
                <div>
                  <dt>MÉDIA</dt>
                  <dd>{shown(format(figures.average))}</dd>
                </div>
                <div>
                  <dt>DIA DO MÁXIMO</dt>
                  <dd>{shown(dayMonth.format(figures.peakDay))}</dd>
                </div>
              </dl>
            </>
          )}
        </div>
      )}
    </span>
  );
}
