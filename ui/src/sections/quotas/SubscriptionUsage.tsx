import { shown } from "../../lib/machineText";
import { ActionButton } from "../../widgets/ActionButton";
import { useEffect, useState } from "react";
import { formatNumber } from "../../lib/format";
import { isAvailableProvider, isSwitchedOff, type KeyProviderId, type SubscriptionUsageReport } from "../../shared/quotas/quotas";
import { useStore } from "../../lib/store";
import { KeyDialog } from "./KeyDialog";
import { ProviderCard } from "./ProviderCard";
import "./SubscriptionUsage.css";
import {
  dropOn,
  endDrag,
  keyConfigured,
  openKeyDialog,
  openUsagePage,
  refreshLoop,
  shownProviders,
  startDrag,
  switchProvider,
  usagePage,
} from "./usagePage";

const NO_REPORT_NOTE = "O Ondra consulta as fontes locais e oficiais diretamente; tokens nunca são trafegados no DOM.";
const CLOCK_TICK_MS = 30_000;

/** The current time, renewed every 30 s, so reset texts and renewed cycles follow the clock. */
function useClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function scanLine(report: SubscriptionUsageReport | null): string {
  if (!report) return "";
  if (report.scanStatus === "running") return " Leitura em andamento…";
  return ` Consulta concluída em ${formatNumber(report.durationMs / 1000)}s.`;
}

function KeyButton({ id }: { id: KeyProviderId }) {
  const configured = useStore(usagePage, (state) => keyConfigured(state.settings, id));
  const name = id === "openrouter" ? "OpenRouter" : "OpenCode Go";
  const caps = id === "openrouter" ? "OPENROUTER" : "OPENCODE GO";
  return (
    <button
      type="button"
      className={`btn${configured ? " su-key-button--set" : ""}`}
      title={shown(`Configurar chave de API local do ${name}`)}
      onClick={() => openKeyDialog(id)}
    >
      {configured ? shown(`CHAVE ${caps} ✓`) : shown(`CONFIGURAR ${caps}`)}
    </button>
  );
}

function Toolbar() {
  const state = useStore(usagePage, (s) => s);
  const providers = state.report?.providers ?? [];
  const available = providers.filter((p) => isAvailableProvider(p) && !isSwitchedOff(p, state.settings)).length;
  const total = providers.length > 0 ? providers.length : 5;
  return (
    <section className="card su-toolbar">
      <div className="su-toolbar__titles">
        <span className="eyebrow">ASSINATURAS DE IA</span>
        <h2 className="su-toolbar__title">Limites e Cotas</h2>
        <p className="su-toolbar__line">
          Leitura local e oficial de cotas, tokens e créditos sem abrir terminais nem expor credenciais.
        </p>
      </div>
      <div className="su-toolbar__side">
        {!state.loading && (
          <span className="su-toolbar__summary" role="status">
            {shown(available)} de {shown(total)} disponíveis
          </span>
        )}
        <div className="su-toolbar__actions">
          <KeyButton id="openrouter" />
          <KeyButton id="opencode-go" />
          <ActionButton className="btn btn--primary" busy={state.loading} onClick={() => void refreshLoop(true)}>
            {state.loading ? "CONSULTANDO…" : "ATUALIZAR COTAS"}
          </ActionButton>
        </div>
      </div>
    </section>
  );
}

function unavailableReasons(report: SubscriptionUsageReport): string {
  return report.providers
    .filter((provider) => !isAvailableProvider(provider) && provider.unavailableReason !== null)
    .map((provider) => `${provider.provider}: ${provider.unavailableReason}`)
    .join(" · ");
}

function Content({ now }: { now: number }) {
  const state = useStore(usagePage, (s) => s);
  const { report, settings, loading } = state;
  if (!report && state.pageError !== "" && !loading) {
    return (
      <section className="card su-block" role="alert">
        <strong>CONSULTA INDISPONÍVEL</strong>
        <p>{shown(state.pageError)}</p>
        <button type="button" className="btn btn--primary" onClick={() => void refreshLoop(true)}>
          TENTAR NOVAMENTE
        </button>
      </section>
    );
  }
  const anyAvailable = report?.providers.some(isAvailableProvider) ?? false;
  if (loading && !anyAvailable) {
    return (
      <section className="card su-block" role="status">
        <strong>CARREGANDO COTAS LOCAIS</strong>
        <p>Consultando fontes oficiais e credenciais locais…</p>
      </section>
    );
  }
  if (!report) return null;
  const cards = shownProviders(report, settings, state.order);
  return (
    <>
      {loading && (
        <p className="su-banner" role="status">
          Atualizando fontes oficiais em segundo plano…
        </p>
      )}
      {state.pageError !== "" && (
        <p className="su-banner su-banner--error" role="alert">
          {shown(state.pageError)}
        </p>
      )}
      {cards.length === 0 ? (
        <section className="card su-block">
          <strong>NENHUMA COTA CONFIRMADA</strong>
          <p>As fontes locais não retornaram dados utilizáveis nesta consulta.</p>
          <p className="su-block__reasons">{shown(unavailableReasons(report))}</p>
        </section>
      ) : (
        <div className="su-cards">
          {cards.map((provider) => (
            <ProviderCard
              key={provider.id}
              provider={provider}
              switchedOff={isSwitchedOff(provider, settings)}
              switching={state.switchingId === provider.id}
              dragging={state.draggingId === provider.id}
              canDrag={!state.savingOrder}
              now={now}
              onSwitch={() => void switchProvider(provider)}
              onOpenKey={openKeyDialog}
              onDragStart={() => startDrag(provider.id)}
              onDragEnd={endDrag}
              onDrop={() => void dropOn(provider.id)}
            />
          ))}
        </div>
      )}
    </>
  );
}

export default function SubscriptionUsage() {
  useEffect(() => openUsagePage(), []);
  const now = useClock();
  const report = useStore(usagePage, (state) => state.report);
  return (
    <div className="subscription-usage">
      <Toolbar />
      <p className="su-privacy">
        <strong>Leitura privada e segura.</strong> {report ? shown(report.privacyNote) : shown(NO_REPORT_NOTE)}
        {shown(scanLine(report))}
      </p>
      <Content now={now} />
      <KeyDialog />
    </div>
  );
}
