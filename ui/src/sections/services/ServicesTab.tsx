import { shown } from "../../lib/machineText";
import { ActionButton } from "../../widgets/ActionButton";
import { useId, useMemo } from "react";
import { RowRefusal } from "../../widgets/RowRefusal";
import { MachineText } from "../../widgets/MachineText";
import { Notices } from "./parts";
import {
  figure,
  formatCount,
  isRunning,
  ORIGIN_FILTERS,
  ORIGIN_LABELS,
  originCounts,
  originOf,
  originTooltip,
  processText,
  shownName,
  STATE_FILTERS,
  visibleServices,
  type ServiceInfo,
  type StateFilter,
} from "./servicesModel";
import {
  refreshAll,
  setOriginFilter,
  setSearch,
  setStateFilter,
  switchService,
  type ServicesHubState,
} from "./servicesHubStore";

function ServiceIcon({ icon }: { icon: string | null }) {
  if (icon) return <img className="sh-icon" src={icon} alt="" />;
  return (
    <span className="sh-icon sh-icon--none" aria-hidden="true">
      +
    </span>
  );
}

function ServiceRow({
  service,
  busy,
  refusal,
  onSwitch,
}: {
  service: ServiceInfo;
  busy: boolean;
  refusal: string | null;
  onSwitch: (service: ServiceInfo) => void;
}) {
  const origin = originOf(service);
  const running = isRunning(service);
  const refusalId = useId();
  return (
    <li className={`sh-service${origin === "review" ? " sh-service--review" : ""}`}>
      <ServiceIcon icon={service.icon} />
      <div className="sh-service__main">
        <MachineText className="sh-line sh-service__name" text={shownName(service)} />
        <MachineText className="sh-line sh-muted sh-mono" text={service.name} />
        <MachineText className="sh-line sh-muted sh-mono sh-service__path" text={service.executablePath ?? "Executável indisponível"} />
        {service.suspicionReasons.length > 0 && (
          <ul className="sh-reasons" aria-label="Sinais que exigem revisão">
            {service.suspicionReasons.map((reason) => (
              <li key={reason}>{shown(reason)}</li>
            ))}
          </ul>
        )}
      </div>
      <div className="sh-service__facts">
        <span className={`sh-tag sh-tag--${origin}`} title={shown(originTooltip(service))}>
          {shown(ORIGIN_LABELS[origin])}
        </span>
        <span className={`sh-state${running ? " sh-state--running" : ""}`}>{shown(service.state)}</span>
        <span className="sh-muted">{shown(service.startType)}</span>
        <span className="sh-muted sh-mono">{shown(processText(service))}</span>
      </div>
      <ActionButton
        className={`btn ${running ? "btn--danger" : "btn--ghost"}`}
        busy={busy}
        aria-describedby={refusal !== null ? refusalId : undefined}
        onClick={() => onSwitch(service)}
      >
        {busy ? "AGUARDE…" : running ? "PARAR" : "INICIAR"}
      </ActionButton>
      {refusal !== null && <RowRefusal id={refusalId} className="sh-service__refusal" text={refusal} />}
    </li>
  );
}

export function ServicesTab({ hub }: { hub: ServicesHubState }) {
  const { services, notice, serviceInAction } = hub;
  const filters = { search: hub.search, state: hub.stateFilter, origin: hub.originFilter };
  const report = services.report;
  const all = report?.services ?? [];
  const counts = useMemo(() => originCounts(all), [all]);
  const listed = useMemo(
    () => visibleServices(all, { search: hub.search, state: hub.stateFilter, origin: hub.originFilter }),
    [all, hub.search, hub.stateFilter, hub.originFilter],
  );
  const loading = services.state === "loading";
  return (
    <section className="sh-panel" aria-label="Serviços do Windows">
      <div className="sh-figures">
        {[
          ["EM EXECUÇÃO", report?.runningCount],
          ["PARADOS", report?.stoppedCount],
          ["PAUSADOS", report?.pausedCount],
          ["TOTAL", report?.totalCount],
        ].map(([label, value]) => (
          <div key={String(label)} className="sh-figure card">
            <span className="eyebrow">{shown(label)}</span>
            <strong>{shown(figure(value, Boolean(report)))}</strong>
          </div>
        ))}
      </div>
      <div className="sh-toolbar card">
        <input
          type="search"
          className="sh-search"
          placeholder="Buscar por nome ou executável"
          aria-label="Buscar por nome ou executável"
          value={filters.search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <select
          className="sh-select"
          aria-label="Filtrar por estado"
          value={filters.state}
          onChange={(event) => setStateFilter(event.target.value as StateFilter)}
        >
          {STATE_FILTERS.map((entry) => (
            <option key={entry.id} value={entry.id}>
              {shown(entry.label)}
            </option>
          ))}
        </select>
        <ActionButton className="btn" busy={loading} onClick={refreshAll}>
          {loading ? "ATUALIZANDO…" : "ATUALIZAR TUDO"}
        </ActionButton>
      </div>
      <div className="sh-chips" role="group" aria-label="Filtrar por origem">
        {ORIGIN_FILTERS.map((entry) => (
          <button
            key={entry.id}
            type="button"
            className={`sh-chip${filters.origin === entry.id ? " is-active" : ""}`}
            aria-pressed={filters.origin === entry.id}
            onClick={() => setOriginFilter(entry.id)}
          >
            {shown(entry.label)}
            <span className="sh-chip__count">{formatCount(counts[entry.id])}</span>
          </button>
        ))}
      </div>
      {report?.unavailableReason && (
        <div className="sh-alert sh-alert--warning" role="alert">
          {shown(report.unavailableReason)}
        </div>
      )}
      <Notices error={services.error} notice={notice} />
      {loading && !report && <div className="sh-placeholder card">CARREGANDO SERVIÇOS…</div>}
      {/* A list read only in part says so above the services it has; a list not read has none. */}
      {services.state === "ready" && report && (!report.unavailableReason || report.services.length > 0) && (
        listed.length === 0 ? (
          <div className="sh-placeholder card">Nenhum serviço corresponde aos filtros aplicados.</div>
        ) : (
          <ul className="sh-list card" aria-label="Serviços">
            {listed.map((service) => (
              <ServiceRow
                key={service.name}
                service={service}
                busy={serviceInAction === service.name}
                refusal={hub.refusal?.name === service.name ? hub.refusal.text : null}
                onSwitch={(chosen) => void switchService(chosen)}
              />
            ))}
          </ul>
        )
      )}
    </section>
  );
}
