import { drawn, shown } from "../lib/machineText";
import { MachineText } from "../widgets/MachineText";
import { useEffect, useRef } from "react";
import { useCssVars } from "../lib/cssVars";
import {
  barLevel,
  formatMoney,
  hasCredits,
  isAvailableProvider,
  shortWindowLabel,
  summaryBars,
  summaryPlan,
  windowPercent,
  type ProviderUsage,
  type QuotaWindow,
} from "../shared/quotas/quotas";
import { useStore } from "../lib/store";
import { ProductMark } from "../frame/ProductMark";
import { ProviderMark } from "../widgets/ProviderMark";
import { quotaSummary, startQuotaSummary, startSummaryLoop } from "./quotaSummary";

/** How the quota refresh is announced, by the header's mark and by the section's marker. */
export const REFRESHING_NAME = "Atualizando cotas de IA";
const BALANCE_NAME = "Saldo OpenRouter disponível em dólares (USD)";

function Bar({ window }: { window: QuotaWindow }) {
  const ref = useRef<HTMLDivElement>(null);
  const remaining = windowPercent(window.remainingPercent) ?? 0;
  const label = shortWindowLabel(window);
  useCssVars(ref, { "--qp-quota-fill": `${remaining}%` });
  return (
    <div ref={ref} className={`qp-quota__bar qp-quota__bar--${barLevel(remaining)}`}>
      <span className="qp-quota__bar-label" title={window.label !== "" ? shown(window.label) : shown(label)}>
        {shown(label)}
      </span>
      <span className="qp-quota__track" role="meter" aria-label={shown(`${label} restante`)} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(remaining)}>
        <span className="qp-quota__fill" />
      </span>
      <span className="qp-quota__bar-value">{shown(Math.round(remaining))}%</span>
    </div>
  );
}

function ProviderTile({ provider }: { provider: ProviderUsage }) {
  const bars = summaryBars(provider);
  const plan = summaryPlan(provider.plan);
  let body;
  if (provider.id === "openrouter" && hasCredits(provider)) {
    body = (
      <div className="qp-quota__figure">
        <span>SALDO</span>
        <strong>{shown(formatMoney(provider.creditsRemaining))}</strong>
      </div>
    );
  } else if (bars.length > 0) {
    body = bars.map((window, index) => <Bar key={`${window.id}-${index}`} window={window} />);
  } else {
    body = (
      <div className="qp-quota__figure">
        <span>COTA</span>
        <strong>Confirmada</strong>
      </div>
    );
  }
  return (
    <li className="qp-card qp-quota">
      <div className="qp-quota__head">
        <ProviderMark id={provider.id} size={15} />
        <strong className="qp-quota__name" title={shown(provider.provider)}>
          {shown(provider.provider)}
        </strong>
        <MachineText className="qp-quota__plan" text={plan} title={plan} />
      </div>
      {drawn(body)}
    </li>
  );
}

function shownTiles(providers: ProviderUsage[]): ProviderUsage[] {
  return providers.filter((provider) => isAvailableProvider(provider) && provider.disabled !== true);
}

export interface QuotaSummaryProps {
  isForeground: boolean | null;
}

/** "COTAS DE IA": the providers with a confirmed quota, with their two tightest windows. */
export function QuotaSummary({ isForeground }: QuotaSummaryProps) {
  const { providers, scanStatus } = useStore(quotaSummary, (state) => state);
  const foreground = isForeground !== false;
  useEffect(() => startQuotaSummary(), []);
  useEffect(() => (foreground ? startSummaryLoop() : undefined), [foreground]);
  const tiles = shownTiles(providers);
  const running = scanStatus === "running";
  return (
    <section className="qp-section" aria-label="Cotas de IA">
      <div className="qp-section__title">
        <span>COTAS DE IA</span>
        <span className="qp-section__tags">
          {running && (
            <span className="qp-section__marker" role="status" aria-label={shown(REFRESHING_NAME)}>
              ATUALIZANDO…
            </span>
          )}
          <span className="qp-section__tag">{tiles.length > 0 ? shown(tiles.length) : "—"} DISPONÍVEIS</span>
        </span>
      </div>
      {tiles.length > 0 ? (
        <ul className="qp-quotas">
          {tiles.map((provider) => (
            <ProviderTile key={provider.id} provider={provider} />
          ))}
        </ul>
      ) : (
        <div className="qp-empty" role="status">
          {running ? "Consultando fontes locais…" : "Nenhuma cota confirmada nesta consulta."}
        </div>
      )}
    </section>
  );
}

/** The OpenRouter balance beside the quick panel's title, while one is known. */
export function QuotaBalance() {
  const openrouter = useStore(quotaSummary, (state) => state.providers.find((provider) => provider.id === "openrouter"));
  if (!openrouter || !isAvailableProvider(openrouter) || openrouter.disabled) return null;
  const balance = openrouter.creditsRemaining;
  if (balance === null) return null;
  return (
    <span className="qp-balance" role="group" aria-label={shown(BALANCE_NAME)} title={shown(BALANCE_NAME)}>
      {shown(formatMoney(balance))}
    </span>
  );
}

/** The header's brand mark, traced while the quotas are being refreshed. */
export function QuotaRefreshMark({ size }: { size: number }) {
  const running = useStore(quotaSummary, (state) => state.scanStatus === "running");
  return (
    <span
      className="qp-header__mark"
      role={running ? "img" : undefined}
      aria-label={running ? shown(REFRESHING_NAME) : undefined}
      title={running ? shown(`${REFRESHING_NAME}…`) : undefined}
    >
      <ProductMark size={size} animated={running} />
    </span>
  );
}
