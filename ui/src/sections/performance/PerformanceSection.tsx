import type { ReactNode } from "react";
import type { DeviceSnapshot, NetworkAdapter, PerformanceDetails, PhysicalDisk, SystemDrive } from "../../contract.generated";
import { frame } from "../../frame/state";
import { formatNumber } from "../../lib/format";
import { shown } from "../../lib/machineText";
import { useStore } from "../../lib/store";
import { usageColour, usageLevel } from "../../lib/usage";
import { CapacityBar } from "../../widgets/CapacityBar";
import { MachineText } from "../../widgets/MachineText";
import { Sparkline } from "../../widgets/Sparkline";
import { chartLoading, DetailedChart } from "./DetailedChart";
import {
  diskHealthLevel,
  formatCapacity,
  formatRate,
  measuredVolume,
  pickCpuSensor,
  pickGpuSensor,
  reasonOf,
  usableSensors,
  type Sensor,
} from "./performanceModel";
import { performanceReadings } from "./performanceStore";
import "./performance.css";

const GIB = 1024 ** 3;
const ACCENT = "var(--neu-accent)";
const SECONDARY = "var(--neu-signal-secondary)";
const INFO = "var(--neu-info)";

function sensorText(sensor: Sensor): string {
  return `${formatNumber(sensor.celsius)} °C · ${sensor.label}`;
}

function Card({ caption, value, title, wide, children, footnote }: {
  caption: string;
  value: string;
  title?: string;
  wide?: boolean;
  children?: ReactNode;
  footnote: string;
}) {
  return (
    <section className={`perf-card card${wide ? " perf-card--wide" : ""}`} aria-label={shown(caption)}>
      <span className="perf-card__caption">{shown(caption)}</span>
      <MachineText className="perf-card__value" text={value} title={title} />
      {children}
      <span className="perf-card__footnote">{shown(footnote)}</span>
    </section>
  );
}

function useChartLoading(history: (state: ReturnType<typeof frame.get>) => number[]) {
  const loading = useStore(frame, (state) => chartLoading(state.initialTelemetry, history(state)));
  const moving = useStore(frame, (state) => state.overviewLoading);
  return { loading, moving: loading && moving };
}

function ProcessorCard({ sensors }: { sensors: Sensor[] }) {
  const cpuPercent = useStore(frame, (state) => state.overview?.cpuPercent);
  const history = useStore(frame, (state) => state.cpuSeries);
  const chart = useChartLoading((state) => state.cpuSeries);
  const sensor = pickCpuSensor(sensors);
  const current = formatNumber(cpuPercent, "%");
  return (
    <Card caption="CPU AGORA" value={current} footnote={sensor ? sensorText(sensor) : "Carga média de processamento"}>
      <DetailedChart
        title="USO DA CPU EM TEMPO REAL"
        current={current}
        history={history}
        color={ACCENT}
        ariaLabel="Gráfico detalhado de CPU"
        {...chart}
      />
    </Card>
  );
}

function memoryPercent(used: number | null | undefined, total: number | null | undefined): number | null {
  if (typeof total !== "number" || !(total > 0) || typeof used !== "number" || Number.isNaN(used)) return null;
  return Math.round((used / total) * 100);
}

function MemoryCard() {
  const overview = useStore(frame, (state) => state.overview);
  const history = useStore(frame, (state) => state.memorySeries);
  const chart = useChartLoading((state) => state.memorySeries);
  const used = overview?.memoryUsedGb;
  const total = overview?.memoryTotalGb;
  const percent = memoryPercent(used, total);
  return (
    <Card
      caption="MEMÓRIA RAM"
      value={`${formatNumber(used, " GB")} / ${formatNumber(total, " GB")}`}
      footnote={percent === null ? "Telemetria de memória" : `${percent}% em utilização`}
    >
      <DetailedChart
        title="ALOCAÇÃO DE MEMÓRIA RAM"
        subtitle={overview ? `${formatNumber(used, " GB")} em uso de ${formatNumber(total, " GB")}` : undefined}
        current={percent === null ? "—" : `${percent}%`}
        history={history}
        color={SECONDARY}
        ariaLabel="Gráfico detalhado de Memória RAM"
        {...chart}
      />
    </Card>
  );
}

function GraphicsCard({ details, sensors }: { details: PerformanceDetails | null; sensors: Sensor[] }) {
  const gpuPercent = useStore(frame, (state) => state.overview?.gpuPercent);
  const history = useStore(frame, (state) => state.gpuSeries);
  const chart = useChartLoading((state) => state.gpuSeries);
  const gpuName = details?.gpu.value || undefined;
  const gpuSensor = pickGpuSensor(sensors);
  const cpuSensor = pickCpuSensor(sensors);
  const others = sensors.filter((sensor) => sensor !== gpuSensor && sensor !== cpuSensor);
  const hasPercent = typeof gpuPercent === "number" && Number.isFinite(gpuPercent);
  const showChart = hasPercent || history.some((value) => Number.isFinite(value));
  const footnote = gpuSensor ? sensorText(gpuSensor) : (reasonOf(details?.gpu) ?? "Controladora gráfica do sistema");
  return (
    <Card caption="GPU" value={gpuName ?? "Indisponível"} title={shown(gpuName)} footnote={footnote}>
      {showChart ? (
        <DetailedChart
          title="USO DA GPU EM TEMPO REAL"
          current={formatNumber(hasPercent ? Math.min(100, Math.max(0, gpuPercent)) : undefined, "%")}
          history={history}
          color={INFO}
          ariaLabel="Gráfico detalhado de GPU"
          {...chart}
        />
      ) : null}
      {others.length > 0 ? (
        <ul className="perf-list" aria-label="Outros sensores térmicos">
          {others.map((sensor, index) => (
            <li key={`${sensor.id}-${index}`} className="perf-list__row">
              <MachineText className="perf-list__name" text={sensor.label} title={sensor.source} />
              <span className="perf-list__figure">{formatNumber(sensor.celsius)} °C</span>
            </li>
          ))}
        </ul>
      ) : null}
    </Card>
  );
}

function lastSample(history: readonly number[]): number | undefined {
  return history.length > 0 ? history[history.length - 1] : undefined;
}

/** The sparkline limits its samples to min..max, so the network charts scale to their own peak. */
function rateScale(history: readonly number[]): number {
  return Math.max(1, ...history.filter((value) => Number.isFinite(value)));
}

function AdapterRow({ adapter }: { adapter: NetworkAdapter }) {
  return (
    <li className="perf-list__row">
      <span className={`perf-dot${adapter.status === "Ativo" ? " perf-dot--on" : ""}`} aria-hidden="true" />
      <MachineText className="perf-list__name" text={adapter.name} title={adapter.description || adapter.name} />
      <span className="perf-list__figure">
        ↓ {shown(formatRate(adapter.receivedBps.value))} · ↑ {shown(formatRate(adapter.sentBps.value))}
      </span>
    </li>
  );
}

function NetworkCard({ snapshot }: { snapshot: DeviceSnapshot | null }) {
  const download = useStore(performanceReadings, (state) => state.downloadHistory);
  const upload = useStore(performanceReadings, (state) => state.uploadHistory);
  const adapters = snapshot?.adapters.value ?? [];
  const active = adapters.filter((adapter) => adapter.status === "Ativo").length;
  return (
    <Card
      caption="REDE"
      value={`↓ ${formatRate(lastSample(download))} ↑ ${formatRate(lastSample(upload))}`}
      footnote={adapters.length > 0 ? `${active} de ${adapters.length} adaptadores ativos` : "Adaptadores de rede do sistema"}
    >
      <div className="perf-network">
        <div className="perf-network__chart">
          <span className="perf-network__label">DOWNLOAD</span>
          <Sparkline values={download} height={32} max={rateScale(download)} color={SECONDARY} ariaLabel="Histórico de download da rede" />
        </div>
        <div className="perf-network__chart">
          <span className="perf-network__label">UPLOAD</span>
          <Sparkline values={upload} height={32} max={rateScale(upload)} color={ACCENT} ariaLabel="Histórico de upload da rede" />
        </div>
      </div>
      <ul className="perf-list" aria-label="Adaptadores de rede">
        {adapters.length === 0 ? (
          <li className="perf-list__row perf-list__row--empty">
            {shown(reasonOf(snapshot?.adapters) ?? "Nenhum adaptador de rede reportado")}
          </li>
        ) : (
          adapters.map((adapter, index) => <AdapterRow key={`${adapter.name}-${index}`} adapter={adapter} />)
        )}
      </ul>
    </Card>
  );
}

function VolumeRow({ volume }: { volume: SystemDrive }) {
  const label = volume.label || volume.path;
  const sizes = measuredVolume(volume);
  const used = sizes ? sizes.total - sizes.free : null;
  const percent = sizes && used !== null ? Math.round((used / sizes.total) * 100) : null;
  return (
    <li className="perf-storage__row">
      <span className="perf-storage__line">
        <MachineText className="perf-list__name" text={label} />
        <span className="perf-list__figure">{sizes ? shown(`${formatCapacity(sizes.free)} livres`) : "Capacidade indisponível"}</span>
      </span>
      <CapacityBar
        usedGb={used === null ? null : used / GIB}
        totalGb={sizes ? sizes.total / GIB : null}
        percent={percent}
        color={usageColour(usageLevel(percent))}
        ariaLabel={shown(`Ocupação de ${shown(label)}`)}
      />
    </li>
  );
}

function DiskRow({ disk }: { disk: PhysicalDisk }) {
  const model = disk.model;
  const tags = [disk.mediaType, disk.busType].filter((tag) => tag !== "" && tag !== "Não especificado");
  const temperature = disk.temperatureCelsius.value;
  const health = disk.health.value;
  const healthText = health || "Saúde indisponível";
  return (
    <li className="perf-storage__row">
      <span className="perf-storage__line">
        <MachineText className="perf-list__name" text={model} title={model} />
        <span className="perf-list__figure">{shown(formatCapacity(disk.sizeBytes.value))}</span>
      </span>
      <span className="perf-tags">
        {tags.map((tag) => (
          <span key={tag} className="perf-tag">
            {shown(tag)}
          </span>
        ))}
        {temperature !== null && Number.isFinite(temperature) ? (
          <span className="perf-tag">{formatNumber(temperature, " °C")}</span>
        ) : null}
        <span className={`perf-tag perf-tag--health perf-tag--${diskHealthLevel(health)}`}>{shown(healthText)}</span>
      </span>
    </li>
  );
}

function StorageCard({ snapshot }: { snapshot: DeviceSnapshot | null }) {
  const volumes = snapshot?.volumes ?? [];
  const disks = snapshot?.disks.value ?? [];
  const measuredVolumes = volumes.map(measuredVolume).filter((v) => v !== null);
  const total = measuredVolumes.reduce((sum, v) => sum + v.total, 0);
  const free = measuredVolumes.reduce((sum, v) => sum + v.free, 0);
  return (
    <Card
      caption="ARMAZENAMENTO FÍSICO"
      wide
      value={measuredVolumes.length > 0 ? `${formatCapacity(total - free)} / ${formatCapacity(total)}` : "Indisponível"}
      footnote={disks.length > 0 ? `${volumes.length} volume(s) · ${disks.length} disco(s) físico(s)` : "Volumes e discos físicos do sistema"}
    >
      <div className="perf-storage">
        <div className="perf-storage__column">
          <span className="perf-network__label">VOLUMES</span>
          <ul className="perf-list" aria-label="Volumes">
            {volumes.length === 0 ? (
              <li className="perf-list__row perf-list__row--empty">Nenhum volume de disco detectado</li>
            ) : (
              volumes.map((volume, index) => <VolumeRow key={`${volume.path}-${index}`} volume={volume} />)
            )}
          </ul>
        </div>
        <div className="perf-storage__column">
          <span className="perf-network__label">DISCOS FÍSICOS</span>
          <ul className="perf-list" aria-label="Discos físicos">
            {disks.length === 0 ? (
              <li className="perf-list__row perf-list__row--empty">{shown(reasonOf(snapshot?.disks) ?? "Nenhum disco físico reportado")}</li>
            ) : (
              disks.map((disk, index) => <DiskRow key={`${disk.index}-${index}`} disk={disk} />)
            )}
          </ul>
        </div>
      </div>
    </Card>
  );
}

export function PerformanceSection() {
  const details = useStore(performanceReadings, (state) => state.details);
  const snapshot = useStore(performanceReadings, (state) => state.deviceSnapshot);
  const sensors = usableSensors(details);
  return (
    <div className="performance">
      <ProcessorCard sensors={sensors} />
      <MemoryCard />
      <GraphicsCard details={details} sensors={sensors} />
      <NetworkCard snapshot={snapshot} />
      <StorageCard snapshot={snapshot} />
    </div>
  );
}
