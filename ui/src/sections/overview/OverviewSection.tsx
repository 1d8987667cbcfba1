import type { ReactNode } from "react";
import { selectSection } from "../../frame/navigation";
import { SectionPlaceholder } from "../../frame/Placeholder";
import type { SectionId } from "../../frame/sections";
import { frame } from "../../frame/state";
import { formatNumber } from "../../lib/format";
import { useStore } from "../../lib/store";
import { usageColour, usageLevel, type UsageLevel } from "../../lib/usage";
import { CapacityBar } from "../../widgets/CapacityBar";
import { HealthBadge } from "../../widgets/HealthBadge";
import { Sparkline } from "../../widgets/Sparkline";
import { ProcessTable } from "../activity/ProcessTable";
import { readGroups } from "../activity/processGroups";
import "../activity/telemetryPanel.css";
import "./overview.css";

const STARTUP_DOTS = 8;

const DISK_LABELS: Record<UsageLevel, string> = {
  critical: "espaço crítico",
  warning: "armazenamento quase cheio",
  normal: "capacidade local",
  unknown: "capacidade local",
};

function isNumber(value: unknown): value is number {
  return typeof value === "number" && !Number.isNaN(value);
}

/** Used share of the system drive, in whole percent; null without a usable total. */
export function diskPercent(used: unknown, total: unknown): number | null {
  if (!isNumber(total) || total <= 0 || !isNumber(used)) return null;
  return Math.round((used / total) * 100);
}

function finiteCount(series: readonly number[]): number {
  return series.filter((value) => Number.isFinite(value)).length;
}

function MetricCard({
  title,
  badge,
  value,
  ariaLabel,
  target,
  children,
}: {
  title: string;
  badge: ReactNode;
  value: string;
  ariaLabel?: string;
  target: SectionId;
  children: ReactNode;
}) {
  return (
    <button type="button" className="metric-card card" aria-label={ariaLabel} onClick={() => selectSection(target)}>
      <span className="metric-card__top">
        <span className="metric-card__title">{title}</span>
        {badge}
      </span>
      <span className="metric-card__value">{value}</span>
      <span className="metric-card__chart">{children}</span>
    </button>
  );
}

function StartupBadge({ items, loaded }: { items: readonly unknown[]; loaded: boolean }) {
  if (!loaded) return <span className="count-badge">ATIVOS —</span>;
  const enabled = items.filter(
    (item) => typeof item === "object" && item !== null && (item as { enabled?: unknown }).enabled === true,
  ).length;
  return (
    <span className="count-badge">
      {enabled} {enabled === 1 ? "ATIVO" : "ATIVOS"}
    </span>
  );
}

export function OverviewSection() {
  const overview = useStore(frame, (state) => state.overview);
  const cpuSeries = useStore(frame, (state) => state.cpuSeries);
  const memorySeries = useStore(frame, (state) => state.memorySeries);
  const initialTelemetry = useStore(frame, (state) => state.initialTelemetry);
  const startupItems = useStore(frame, (state) => state.startupItems);
  const startupLoaded = useStore(frame, (state) => state.startupItemsLoaded);

  const percent = diskPercent(overview?.diskUsedGb, overview?.diskTotalGb);
  const diskLevel = usageLevel(percent);
  const startupCount = overview?.startupItemCount;
  const dots = isNumber(startupCount) ? Math.max(0, Math.min(STARTUP_DOTS, Math.floor(startupCount))) : 0;

  return (
    <div className="overview">
      <div className="overview__cards">
        <MetricCard
          title="CPU agora"
          badge={<span className="live-badge">AO VIVO</span>}
          value={formatNumber(overview?.cpuPercent, "%")}
          ariaLabel="Abrir desempenho — CPU"
          target="performance"
        >
          <Sparkline
            values={cpuSeries}
            height={32}
            showGrid
            loading={initialTelemetry || finiteCount(cpuSeries) === 1}
            ariaLabel="Gráfico de tendência de CPU"
          />
        </MetricCard>
        <MetricCard
          title="Memória RAM"
          badge={<span className="live-badge">AO VIVO</span>}
          value={formatNumber(overview?.memoryUsedGb, " GB")}
          target="performance"
        >
          <Sparkline
            values={memorySeries}
            height={32}
            showGrid
            loading={initialTelemetry || finiteCount(memorySeries) === 1}
            ariaLabel="Gráfico de tendência de memória RAM"
          />
        </MetricCard>
        <MetricCard
          title="Disco C:"
          badge={<HealthBadge level={diskLevel} />}
          value={formatNumber(overview?.diskUsedGb, " GB")}
          ariaLabel={`Abrir armazenamento — ${DISK_LABELS[diskLevel]}`}
          target="storage"
        >
          <CapacityBar
            usedGb={overview?.diskUsedGb}
            totalGb={overview?.diskTotalGb}
            percent={percent}
            color={usageColour(diskLevel)}
            ariaLabel="Gráfico de ocupação de disco"
            loading={initialTelemetry}
          />
        </MetricCard>
        <MetricCard
          title="Inicialização"
          badge={<StartupBadge items={startupItems} loaded={startupLoaded} />}
          value={isNumber(startupCount) ? String(startupCount) : "—"}
          ariaLabel="Abrir inicialização e segurança"
          target="startup"
        >
          <span className="startup-dots" aria-hidden="true">
            {Array.from({ length: dots }, (_, index) => (
              <span key={index} className="startup-dots__dot" />
            ))}
          </span>
          <span className="metric-card__caption">Itens detectados no Windows</span>
        </MetricCard>
      </div>

      <div className="overview__panels">
        <section className="telemetry-panel card overview__processes" aria-labelledby="overview-processes-title">
          <header className="telemetry-panel__header">
            <h2 id="overview-processes-title" className="telemetry-panel__title">
              Processos com mais RAM
            </h2>
            <span className="live-badge">AO VIVO</span>
          </header>
          <div className="overview__table">
            <ProcessTable groups={readGroups(overview?.topProcesses)} ariaLabel="Processos com mais RAM" />
          </div>
        </section>
        {/* The recent-files panel takes this place. */}
        <div className="overview__recent">
          <SectionPlaceholder name="Arquivos recentes" />
        </div>
      </div>
    </div>
  );
}
