import { drawn, shown } from "../../lib/machineText";
import { useMemo, type ReactElement, type ReactNode } from "react";
import { selectSection } from "../../frame/navigation";
import type { SectionId } from "../../frame/sections";
import { frame } from "../../frame/state";
import type { StartupItem } from "../../contract.generated";
import { formatNumber } from "../../lib/format";
import { useStore, useStoreNextFrame } from "../../lib/store";
import { usageColour, usageLevel, type UsageLevel } from "../../lib/usage";
import { CapacityBar } from "../../widgets/CapacityBar";
import { HealthBadge } from "../../widgets/HealthBadge";
import { Sparkline } from "../../widgets/Sparkline";
import { ProcessTable } from "../../shared/processes/ProcessTable";
import { RecentFilesPanel } from "../../shared/recentFiles/RecentFilesPanel";
import "../../shared/processes/telemetryPanel.css";
import "./overview.css";

const STARTUP_DOTS = 8;

const DISK_LABELS: Record<UsageLevel, string> = {
  critical: "espaço crítico",
  warning: "armazenamento quase cheio",
  normal: "capacidade local",
  unknown: "capacidade local",
};

/** A figure the back end sends as null when it could not measure it, or none before the first answer. */
function isNumber(value: number | null | undefined): value is number {
  return typeof value === "number" && !Number.isNaN(value);
}

/** Used share of the system drive, in whole percent; null without a usable total. */
export function diskPercent(used: number | null | undefined, total: number | null | undefined): number | null {
  if (!isNumber(total) || total <= 0 || !isNumber(used)) return null;
  return Math.round((used / total) * 100);
}

function finiteCount(series: readonly number[]): number {
  return series.filter((value) => Number.isFinite(value)).length;
}

/** A trend shows its placeholder during the first telemetry and while it holds a single sample. */
function seriesPending(initialTelemetry: boolean, series: readonly number[]): boolean {
  return initialTelemetry || finiteCount(series) === 1;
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
  badge: ReactElement | null;
  value: string;
  ariaLabel?: string;
  target: SectionId;
  children: ReactNode;
}) {
  return (
    <button type="button" className="metric-card card" aria-label={shown(ariaLabel)} onClick={() => selectSection(target)}>
      <span className="metric-card__top">
        <span className="metric-card__title">{shown(title)}</span>
        {drawn(badge)}
      </span>
      <span className="metric-card__value">{shown(value)}</span>
      <span className="metric-card__chart">{children}</span>
    </button>
  );
}

function StartupBadge({ items, loaded }: { items: readonly StartupItem[]; loaded: boolean }) {
  if (!loaded) return <span className="count-badge">ATIVOS —</span>;
  const enabled = items.filter((item) => item.enabled).length;
  return (
    <span className="count-badge">
      {shown(enabled)} {enabled === 1 ? "ATIVO" : "ATIVOS"}
    </span>
  );
}

function CpuCard() {
  const cpuPercent = useStore(frame, (state) => state.overview?.cpuPercent);
  const cpuSeries = useStore(frame, (state) => state.cpuSeries);
  const loading = useStore(frame, (state) => seriesPending(state.initialTelemetry, state.cpuSeries));
  const moving = useStore(frame, (state) => state.overviewLoading && seriesPending(state.initialTelemetry, state.cpuSeries));
  return (
    <MetricCard
      title="CPU agora"
      badge={<span className="live-badge">AO VIVO</span>}
      value={formatNumber(cpuPercent, "%")}
      ariaLabel="Abrir desempenho — CPU"
      target="performance"
    >
      <Sparkline
        values={cpuSeries}
        height={32}
        showGrid
        loading={loading}
        moving={moving}
        ariaLabel="Gráfico de tendência de CPU"
      />
    </MetricCard>
  );
}

function MemoryCard() {
  const memoryUsedGb = useStore(frame, (state) => state.overview?.memoryUsedGb);
  const memorySeries = useStore(frame, (state) => state.memorySeries);
  const loading = useStore(frame, (state) => seriesPending(state.initialTelemetry, state.memorySeries));
  const moving = useStore(frame, (state) => state.overviewLoading && seriesPending(state.initialTelemetry, state.memorySeries));
  return (
    <MetricCard
      title="Memória RAM"
      badge={<span className="live-badge">AO VIVO</span>}
      value={formatNumber(memoryUsedGb, " GB")}
      target="performance"
    >
      <Sparkline
        values={memorySeries}
        height={32}
        showGrid
        loading={loading}
        moving={moving}
        ariaLabel="Gráfico de tendência de memória RAM"
      />
    </MetricCard>
  );
}

function DiskCard() {
  const diskUsedGb = useStore(frame, (state) => state.overview?.diskUsedGb);
  const diskTotalGb = useStore(frame, (state) => state.overview?.diskTotalGb);
  const initialTelemetry = useStore(frame, (state) => state.initialTelemetry);
  const moving = useStore(frame, (state) => state.overviewLoading && state.initialTelemetry);
  const percent = diskPercent(diskUsedGb, diskTotalGb);
  const diskLevel = usageLevel(percent);
  return (
    <MetricCard
      title="Disco C:"
      badge={<HealthBadge level={diskLevel} />}
      value={formatNumber(diskUsedGb, " GB")}
      ariaLabel={shown(`Abrir armazenamento — ${DISK_LABELS[diskLevel]}`)}
      target="storage"
    >
      <CapacityBar
        usedGb={diskUsedGb}
        totalGb={diskTotalGb}
        percent={percent}
        color={usageColour(diskLevel)}
        ariaLabel="Gráfico de ocupação de disco"
        loading={initialTelemetry}
        moving={moving}
      />
    </MetricCard>
  );
}

function StartupCard() {
  const startupCount = useStore(frame, (state) => state.overview?.startupItemCount);
  const startupItems = useStore(frame, (state) => state.startupItems);
  const startupLoaded = useStore(frame, (state) => state.startupItemsLoaded);
  const dots = isNumber(startupCount) ? Math.max(0, Math.min(STARTUP_DOTS, Math.floor(startupCount))) : 0;
  return (
    <MetricCard
      title="Inicialização"
      badge={<StartupBadge items={startupItems} loaded={startupLoaded} />}
      value={isNumber(startupCount) ? String(startupCount) : "—"}
      ariaLabel="Abrir inicialização e segurança"
      target="startup"
    >
      <span className="startup-dots" aria-hidden="true">
        {drawn(Array.from({ length: dots }, (_, index) => (
          <span key={index} className="startup-dots__dot" />
        )))}
      </span>
      <span className="metric-card__caption">Itens detectados no Windows</span>
    </MetricCard>
  );
}

function TopProcessesPanel() {
  // The loader keeps the same list while its content is unchanged, so an idle poll
  // does not redraw the table.
  // A frame after the cards, so the two repaint apart.
  const topProcesses = useStoreNextFrame(frame, (state) => state.overview?.topProcesses);
  const groups = useMemo(() => topProcesses ?? [], [topProcesses]);
  return (
    <section className="telemetry-panel card overview__processes" aria-labelledby="overview-processes-title">
      <header className="telemetry-panel__header">
        <h2 id="overview-processes-title" className="telemetry-panel__title">
          Processos com mais RAM
        </h2>
        <span className="live-badge">AO VIVO</span>
      </header>
      <div className="overview__table">
        <ProcessTable groups={groups} ariaLabel="Processos com mais RAM" />
      </div>
    </section>
  );
}

// Each card reads only its own figures, so a poll redraws only the cards whose figures changed.
export function OverviewSection() {
  return (
    <div className="overview">
      <div className="overview__cards">
        <CpuCard />
        <MemoryCard />
        <DiskCard />
        <StartupCard />
      </div>

      <div className="overview__panels">
        <TopProcessesPanel />
        <div className="overview__recent">
          <RecentFilesPanel />
        </div>
      </div>
    </div>
  );
}
