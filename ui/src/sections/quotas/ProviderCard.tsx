import { shown } from "../../lib/machineText";
import { MachineText } from "../../widgets/MachineText";
import { useRef } from "react";
import { useCssVars } from "../../lib/cssVars";
import {
  barLevel,
  formatAmount,
  formatMoney,
  formatPlan,
  formatUpToFour,
  hasCredits,
  isAvailableProvider,
  isKeyProvider,
  resetHasPassed,
  resetText,
  windowPercent,
  type KeyProviderId,
  type ProviderUsage,
  type QuotaWindow,
} from "../../shared/quotas/quotas";
import { ProviderMark } from "../../widgets/ProviderMark";
import { CREDITS_WINDOW_ID } from "./history";
import { HistoryPopover } from "./HistoryPopover";

const KEY_NAMES: Record<KeyProviderId, string> = { openrouter: "OpenRouter", "opencode-go": "OpenCode Go" };
const KEY_CAPS: Record<KeyProviderId, string> = { openrouter: "OPENROUTER", "opencode-go": "OPENCODE GO" };

const dateTime = new Intl.DateTimeFormat("pt-BR", { dateStyle: "short", timeStyle: "short" });

function text(value: string | null): string {
  return value?.trim() ?? "";
}

function providerName(provider: ProviderUsage): string {
  return text(provider.provider) || "Provedor desconhecido";
}

function RemainingBar({ remaining, label }: { remaining: number; label: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useCssVars(ref, { "--su-fill": `${remaining}%` });
  return (
    <div
      ref={ref}
      className={`su-bar su-bar--${barLevel(remaining)}`}
      role="meter"
      aria-label={shown(label)}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(remaining)}
    >
      <div className="su-bar__fill" />
    </div>
  );
}

function Meter({ provider, window, now }: { provider: ProviderUsage; window: QuotaWindow; now: number }) {
  const renewed = resetHasPassed(window, now);
  const remaining = renewed ? 100 : windowPercent(window.remainingPercent);
  const used = renewed ? 0 : windowPercent(window.usedPercent);
  const resetLine = renewed ? "Ciclo renovado" : text(window.resetDescription) || resetText(window.resetsAtUnixSeconds, now);
  const title = text(window.label) || "Janela sem nome";
  const historyId = text(window.id) || text(window.label) || "cota";
  const reason = text(window.unavailableReason);
  const usable = remaining !== undefined && !reason;
  return (
    <li className="su-meter">
      <div className="su-meter__head">
        <strong className="su-meter__label" title={shown(title)}>
          {shown(title)}
        </strong>
        <span className="su-meter__reset" title={shown(resetLine)}>
          {shown(resetLine)}
        </span>
      </div>
      {usable ? (
        <>
          <RemainingBar remaining={remaining} label={shown(`${title}: restante`)} />
          <div className="su-meter__figures">
            <span className="su-meter__remaining">{shown(Math.round(remaining))}% restante</span>
            {/* Used is what the rounded remaining leaves, so the two figures always add up to 100 %. */}
            <span>{used !== undefined ? shown(`${100 - Math.round(remaining)}% usado`) : "Uso indisponível"}</span>
            <HistoryPopover providerId={provider.id} providerName={providerName(provider)} windowId={historyId} window={window} label={shown(title)} />
          </div>
        </>
      ) : (
        <div className="su-meter__unavailable">
          <span>Indisponível</span>
          <span>{shown(reason || `O ${providerName(provider)} não informou esta cota.`)}</span>
        </div>
      )}
    </li>
  );
}

function creditValue(provider: ProviderUsage, value: number | null): string {
  if (provider.id === "openrouter") return formatMoney(value);
  return value !== null ? `${formatUpToFour(value)} créditos` : "Indisponível";
}

function CreditsBlock({ provider }: { provider: ProviderUsage }) {
  const openrouter = provider.id === "openrouter";
  const label = openrouter ? "Saldo (USD)" : "Créditos";
  return (
    <div className="su-credits">
      <span className="su-credits__label">{openrouter ? "Saldo disponível" : "Créditos disponíveis"}</span>
      <strong className="su-credits__value">
        {openrouter ? shown(formatMoney(provider.creditsRemaining)) : shown(formatAmount(provider.creditsRemaining))}
      </strong>
      {hasCredits(provider) && (
        <HistoryPopover providerId={provider.id} providerName={providerName(provider)} windowId={CREDITS_WINDOW_ID} window={null} label={shown(label)} />
      )}
    </div>
  );
}

function hasAnyCredit(provider: ProviderUsage): boolean {
  return [provider.creditsRemaining, provider.creditsTotal, provider.creditsUsed].some((value) => value !== null);
}

function CreditRow({ provider }: { provider: ProviderUsage }) {
  const usd = provider.id === "openrouter";
  const cells: [string, string][] = [
    [usd ? "SALDO DISPONÍVEL (USD)" : "USO EXTRA", creditValue(provider, provider.creditsRemaining)],
    [usd ? "LIMITE TOTAL (USD)" : "LIMITE TOTAL", creditValue(provider, provider.creditsTotal)],
    [usd ? "USO ACUMULADO (USD)" : "USO ACUMULADO", creditValue(provider, provider.creditsUsed)],
  ];
  if (provider.resetCreditsAvailable !== null) {
    cells.push(["RESETS DE LIMITE", `${provider.resetCreditsAvailable} disponíveis`]);
  }
  return (
    <dl className="su-credit-row">
      {cells.map(([name, value]) => (
        <div key={name}>
          <dt>{shown(name)}</dt>
          <dd>{shown(value)}</dd>
        </div>
      ))}
    </dl>
  );
}

export interface ProviderCardProps {
  provider: ProviderUsage;
  switchedOff: boolean;
  switching: boolean;
  dragging: boolean;
  canDrag: boolean;
  now: number;
  onSwitch: () => void;
  onOpenKey: (id: KeyProviderId) => void;
  onDragStart: () => void;
  onDragEnd: () => void;
  onDrop: () => void;
}

function statusBadge(switchedOff: boolean, available: boolean): [string, string] {
  if (switchedOff) return ["DESATIVADO", "off"];
  return available ? ["ATUAL", "ok"] : ["INDISPONÍVEL", "missing"];
}

export function ProviderCard(props: ProviderCardProps) {
  const { provider, switchedOff, switching, now } = props;
  const name = providerName(provider);
  const available = isAvailableProvider(provider);
  const [badge, badgeKind] = statusBadge(switchedOff, available);
  const plan = formatPlan(provider.plan);
  const subtitle = text(provider.subtitle) || "Assinatura de IA";
  const keyId = isKeyProvider(provider.id) ? provider.id : null;
  const draggable = !switchedOff && props.canDrag;
  const sampled = provider.sampledAtUnixMs !== null ? dateTime.format(provider.sampledAtUnixMs) : "Sem horário confirmado";
  return (
    <article
      className={`card su-card${switchedOff ? " su-card--off" : ""}${props.dragging ? " su-card--dragging" : ""}`}
      aria-label={shown(name)}
      draggable={draggable}
      onDragStart={(event) => {
        if (!draggable) return;
        event.dataTransfer.effectAllowed = "move";
        event.dataTransfer.setData("text/plain", provider.id);
        props.onDragStart();
      }}
      onDragEnd={props.onDragEnd}
      onDragOver={(event) => {
        if (!switchedOff) event.preventDefault();
      }}
      onDrop={(event) => {
        event.preventDefault();
        props.onDrop();
      }}
    >
      <header className="su-card__head">
        <span className="su-card__mark">
          <ProviderMark id={provider.id} size={20} />
        </span>
        <div className="su-card__names">
          <h3 className="su-card__name">
            <MachineText text={name} />
          </h3>
          <span className="su-card__subtitle" title={plan ? shown(`${subtitle} · ${plan}`) : shown(subtitle)}>
            {shown(subtitle)}
            {plan && (
              <span className="su-card__plan">
                {" · "}
                <MachineText text={plan} />
              </span>
            )}
          </span>
        </div>
        {keyId && !switchedOff && (
          <button
            type="button"
            className="su-icon-button"
            title={shown(`Configurar chave de API do ${KEY_NAMES[keyId]}`)}
            aria-label={shown(`Configurar chave de API do ${KEY_NAMES[keyId]}`)}
            onClick={() => props.onOpenKey(keyId)}
          >
            ⚿
          </button>
        )}
        <button
          type="button"
          role="switch"
          aria-checked={!switchedOff}
          className={`su-switch${switchedOff ? "" : " is-on"}`}
          title={switchedOff ? shown(`Reativar ${name}`) : shown(`Desativar ${name} (pausa as atualizações)`)}
          aria-label={switchedOff ? shown(`Reativar ${name}`) : shown(`Desativar ${name} (pausa as atualizações)`)}
          disabled={switching}
          onClick={props.onSwitch}
        >
          {switching ? <span className="su-switch__busy">…</span> : <span className="su-switch__knob" />}
        </button>
      </header>
      <div className="su-card__meta">
        {draggable && <span className="su-card__drag">Arraste para reordenar</span>}
        <span className={`su-badge su-badge--${badgeKind}`}>{shown(badge)}</span>
      </div>
      <CardBody provider={provider} switchedOff={switchedOff} available={available} keyId={keyId} now={now} onOpenKey={props.onOpenKey} />
      <footer className="su-card__foot">
        <span>{shown(text(provider.environment) || "Ambiente não identificado")}</span>
        <span>{shown(sampled)}</span>
        <span>{shown(text(provider.source) || "Fonte não informada")}</span>
      </footer>
    </article>
  );
}

function CardBody({
  provider,
  switchedOff,
  available,
  keyId,
  now,
  onOpenKey,
}: {
  provider: ProviderUsage;
  switchedOff: boolean;
  available: boolean;
  keyId: KeyProviderId | null;
  now: number;
  onOpenKey: (id: KeyProviderId) => void;
}) {
  if (switchedOff) {
    return (
      <div className="su-card__state">
        <strong>Provedor desativado</strong>
        <p>
          As atualizações estão pausadas e este provedor não é exibido no ícone da bandeja. Reative para voltar a acompanhar a
          cota.
        </p>
      </div>
    );
  }
  if (!available) {
    return (
      <div className="su-card__state">
        <strong>Cota não confirmada</strong>
        <p>{shown(text(provider.unavailableReason) || "A fonte oficial não retornou percentuais.")}</p>
        {keyId && (
          <button type="button" className="btn btn--primary" onClick={() => onOpenKey(keyId)}>
            CONFIGURAR CHAVE {shown(KEY_CAPS[keyId])}
          </button>
        )}
      </div>
    );
  }
  return (
    <>
      {provider.windows.length > 0 ? (
        <ul className="su-meters">
          {provider.windows.map((window, index) => (
            <Meter key={`${window.id}-${index}`} provider={provider} window={window} now={now} />
          ))}
        </ul>
      ) : (
        <CreditsBlock provider={provider} />
      )}
      {hasAnyCredit(provider) && <CreditRow provider={provider} />}
    </>
  );
}
