import { useEffect, useRef } from "react";
import { ActionButton } from "../widgets/ActionButton";
import { callCommand, closeWindow } from "../bridge";
import { exitApp, showMainWindow } from "../frame/actions";
import { LoadingIndicator } from "../frame/LoadingIndicator";
import { frame } from "../frame/state";
import { THEME_NAMES, toggleTheme } from "../frame/theme";
import { formatNumber } from "../lib/format";
import { shown } from "../lib/machineText";
import { pickCpuSensor, pickGpuSensor, sensorTitle } from "../lib/sensors";
import { useStore } from "../lib/store";
import { usageColour, usageLevel } from "../lib/usage";
import { groupDetail, groupTooltip, isOwnGroup, isWslVm, mainName, processCount } from "../shared/processes/processGroups";
import { rowKeys } from "../shared/processes/ProcessTable";
import { askWhetherAnUpgradeRuns, UPGRADE_GOES_ON_TEXT, UPGRADE_GOES_ON_TITLE } from "../shared/upgrades/upgradeActivity";
import { CapacityBar } from "../widgets/CapacityBar";
import { HealthBadge } from "../widgets/HealthBadge";
import { MachineText } from "../widgets/MachineText";
import { ModalDialog } from "../widgets/ModalDialog";
import { Sparkline } from "../widgets/Sparkline";
import {
  askToEnd,
  cancelEnd,
  confirmEnd,
  gpuLoad,
  quickPanel,
  sharePercent,
  startForegroundReads,
  topGroups,
} from "./quickPanelStore";
import { QuotaRefreshMark } from "./QuotaSummary";
import { AudioSlot, QuotaBalanceSlot, QuotaSummarySlot } from "./slots";
import { useFitRows } from "./fitRows";
import { UsageBar } from "./UsageBar";
import "./quickPanel.css";

export interface QuickPanelProps {
  isForeground: boolean | null;
}

function Header() {
  const theme = useStore(frame, (state) => state.theme);
  return (
    <header className="qp-header">
      <QuotaRefreshMark size={30} />
      <div className="qp-header__name">
        <div className="qp-header__title">Ondra</div>
        <div className="qp-header__line">PAINEL RÁPIDO</div>
      </div>
      <QuotaBalanceSlot />
      <div className="qp-header__actions">
        <button
          type="button"
          className="qp-icon-button"
          aria-label={shown(`Alternar para tema ${theme === "light" ? "escuro" : "claro"}`)}
          title={shown(`Tema atual: ${THEME_NAMES[theme]}`)}
          onClick={toggleTheme}
        >
          {theme === "light" ? "☀" : "☾"}
        </button>
        <button
          type="button"
          className="qp-icon-button"
          aria-label="Fechar painel rápido"
          onClick={() => callCommand("hide_tray_flyout").catch(() => {})}
        >
          ✕
        </button>
      </div>
    </header>
  );
}

function CpuCard() {
  const overview = useStore(quickPanel, (state) => state.overview);
  const samples = useStore(quickPanel, (state) => state.cpuSamples);
  const sensor = pickCpuSensor(useStore(quickPanel, (state) => state.sensors));
  return (
    <div className="qp-card qp-metric">
      <div className="qp-metric__label">CPU</div>
      <div className="qp-metric__value">
        {formatNumber(overview?.cpuPercent, "%")}
        {sensor && (
          <span title={shown(sensorTitle(sensor))}>
            {" · "}
            {formatNumber(sensor.celsius, " °C")}
          </span>
        )}
      </div>
      <Sparkline values={samples} height={18} color="var(--accent)" ariaLabel="Gráfico de histórico de CPU no tray" />
    </div>
  );
}

function MemoryCard() {
  const overview = useStore(quickPanel, (state) => state.overview);
  const samples = useStore(quickPanel, (state) => state.memorySamples);
  const percent = sharePercent(overview?.memoryUsedGb, overview?.memoryTotalGb);
  return (
    <div className="qp-card qp-metric">
      <div className="qp-metric__label">RAM</div>
      <div className="qp-metric__value">
        {formatNumber(overview?.memoryUsedGb, " GB")} ({formatNumber(percent, "%")})
      </div>
      <Sparkline
        values={samples}
        height={18}
        color="var(--neu-signal-secondary)"
        ariaLabel="Gráfico de histórico de Memória RAM no tray"
      />
    </div>
  );
}

function DiskCard({ wide }: { wide: boolean }) {
  const overview = useStore(quickPanel, (state) => state.overview);
  const percent = sharePercent(overview?.diskUsedGb, overview?.diskTotalGb);
  const level = usageLevel(percent);
  return (
    <div className={`qp-card qp-metric${wide ? " qp-metric--wide" : ""}`}>
      <div className="qp-metric__label">
        DISCO C: <HealthBadge level={level} />
      </div>
      <div className="qp-metric__value">{formatNumber(percent, "%")}</div>
      <CapacityBar
        usedGb={overview?.diskUsedGb}
        totalGb={overview?.diskTotalGb}
        percent={percent}
        color={usageColour(level)}
        ariaLabel="Gráfico de alocação de disco no tray"
      />
    </div>
  );
}

function GpuCard() {
  const overview = useStore(quickPanel, (state) => state.overview);
  const sensor = pickGpuSensor(useStore(quickPanel, (state) => state.sensors));
  const load = overview ? gpuLoad(overview) : undefined;
  if (!sensor && load === undefined) return null;
  return (
    <div className="qp-card qp-metric">
      <div className="qp-metric__label">GPU</div>
      <div className="qp-metric__value" title={sensor ? shown(sensorTitle(sensor)) : "Nenhum sensor de temperatura da GPU respondeu"}>
        {sensor ? formatNumber(sensor.celsius, " °C") : "—"}
      </div>
      <UsageBar
        percent={load}
        color="var(--accent)"
        ariaLabel="Uso da GPU no tray"
        left={`USO ${formatNumber(load, "%")}`}
        right={sensor?.source ? sensor.source : "SEM SENSOR"}
      />
    </div>
  );
}

function Metrics({ isForeground }: { isForeground: boolean | null }) {
  const overview = useStore(quickPanel, (state) => state.overview);
  const hasGpu = useStore(
    quickPanel,
    (state) => pickGpuSensor(state.sensors) !== undefined || (state.overview !== null && gpuLoad(state.overview) !== undefined),
  );
  // The hidden window's page loads at start and reads nothing until it is shown: its
  // placeholder stays still meanwhile, so nothing redraws for a window no one sees.
  if (!overview) return <LoadingIndicator compact animated={isForeground === true} />;
  return (
    <div className="qp-metrics">
      <CpuCard />
      <MemoryCard />
      <DiskCard wide={!hasGpu} />
      <GpuCard />
    </div>
  );
}

function TopProcesses() {
  const overview = useStore(quickPanel, (state) => state.overview);
  const groups = topGroups(overview);
  if (!overview) return null;
  return (
    <section className="qp-section" aria-label="Top processos">
      <div className="qp-section__title">
        <span>TOP PROCESSOS</span>
        <span className="qp-section__tag">MAIOR CONSUMO DE MEMÓRIA</span>
      </div>
      {groups.length === 0 ? (
        <div className="qp-empty">Processos indisponíveis nesta coleta.</div>
      ) : (
        <ol className="qp-processes">
          {rowKeys(groups).map((key, index) => {
            const group = groups[index];
            return (
            <li key={key} className="qp-process" title={shown(groupTooltip(group))}>
              <span className="qp-process__rank">{shown(String(index + 1).padStart(2, "0"))}</span>
              <span className="qp-process__names">
                <strong className="qp-process__name">
                  <MachineText text={mainName(group)} />
                </strong>
                <MachineText className="qp-process__detail" text={groupDetail(group)} />
              </span>
              <span className="qp-process__memory">{formatNumber(group.memoryMb, " MB")}</span>
              <button
                type="button"
                className="qp-icon-button qp-process__end"
                aria-label={shown(`Fechar ${shown(mainName(group))}`)}
                disabled={isOwnGroup(group)}
                onClick={() => askToEnd(group)}
              >
                ✕
              </button>
            </li>
            );
          })}
        </ol>
      )}
    </section>
  );
}

function endDescription(count: number): string {
  return `Serão encerrados todos os ${count} processos deste grupo${count === 1 ? "" : " ao mesmo tempo"}. Se necessário, será usado o encerramento forçado. Trabalho não salvo pode ser perdido.`;
}

/** "SAIR": at once, or, while an upgrade runs, once the panel has said that it goes on. */
async function askToExit(): Promise<void> {
  if (await askWhetherAnUpgradeRuns()) quickPanel.set({ confirmExit: true });
  else await exitApp(closeWindow);
}

function ConfirmExit() {
  const open = useStore(quickPanel, (state) => state.confirmExit);
  const cancelRef = useRef<HTMLButtonElement>(null);
  if (!open) return null;
  const cancel = () => quickPanel.set({ confirmExit: false });
  return (
    <ModalDialog labelledBy="qp-exit-title" describedBy="qp-exit-text" onClose={cancel} initialFocus={cancelRef}>
      <h2 id="qp-exit-title" className="modal__title">
        {shown(UPGRADE_GOES_ON_TITLE)}
      </h2>
      <p id="qp-exit-text" className="modal__text">
        {shown(UPGRADE_GOES_ON_TEXT)}
      </p>
      <div className="modal__actions">
        <button
          type="button"
          className="btn btn--danger"
          onClick={() => {
            quickPanel.set({ confirmExit: false });
            void exitApp(closeWindow);
          }}
        >
          SAIR MESMO
        </button>
        <button ref={cancelRef} type="button" className="btn btn--ghost" onClick={cancel}>
          CANCELAR
        </button>
      </div>
    </ModalDialog>
  );
}

function ConfirmEnd() {
  const group = useStore(quickPanel, (state) => state.confirm);
  const ending = useStore(quickPanel, (state) => state.endingId !== null);
  const error = useStore(quickPanel, (state) => state.endError);
  const confirmRef = useRef<HTMLButtonElement>(null);
  if (!group) return null;
  return (
    <ModalDialog labelledBy="qp-end-name" describedBy="qp-end-text" onClose={cancelEnd} initialFocus={confirmRef}>
      <span id="qp-end-name" hidden>
        Confirmar encerramento do processo
      </span>
        <h2 id="qp-end-title" className="modal__title">
          Fechar{" "}
          <strong>
            <MachineText text={mainName(group)} />
          </strong>
          ?
        </h2>
        <p id="qp-end-text" className="modal__text">
          {isWslVm(group)
            ? "Isso desligará o WSL e encerrará todas as distribuições e processos Linux em execução."
            : shown(endDescription(processCount(group)))}
        </p>
        {error !== "" && (
          <p className="qp-end-error" role="alert">
            {shown(error)}
          </p>
        )}
        <div className="modal__actions">
          <ActionButton ref={confirmRef} className="btn btn--danger" busy={ending} onClick={() => void confirmEnd()}>
            {ending ? "FECHANDO…" : "FECHAR AGORA"}
          </ActionButton>
          <button type="button" className="btn btn--ghost" disabled={ending} onClick={cancelEnd}>
            CANCELAR
          </button>
        </div>
    </ModalDialog>
  );
}

/** The tray icon's compact summary of the machine, in its own 390 × 740 window. */
export function QuickPanel({ isForeground }: QuickPanelProps) {
  useEffect(() => {
    if (isForeground !== true) return;
    return startForegroundReads();
  }, [isForeground]);
  useEffect(() => {
    // Escape puts the panel away, as a click outside it would; an open confirmation takes
    // the key for itself first.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || quickPanel.get().confirm || quickPanel.get().confirmExit) return;
      callCommand("hide_tray_flyout").catch(() => {});
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const panel = useRef<HTMLElement>(null);
  useFitRows(panel);
  return (
    <main ref={panel} className="quick-panel" aria-label="Painel rápido do tray">
      <Header />
      <Metrics isForeground={isForeground} />
      <AudioSlot isForeground={isForeground} />
      <QuotaSummarySlot isForeground={isForeground} />
      <TopProcesses />
      <footer className="qp-footer">
        <button type="button" className="btn btn--primary" aria-label="Abrir interface completa" onClick={showMainWindow}>
          ABRIR INTERFACE COMPLETA ↗
        </button>
        <button type="button" className="btn btn--ghost" aria-label="Sair do aplicativo" onClick={() => void askToExit()}>
          SAIR
        </button>
      </footer>
      <ConfirmEnd />
      <ConfirmExit />
    </main>
  );
}
