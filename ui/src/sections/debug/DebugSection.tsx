import { shown } from "../../lib/machineText";
import { ActionButton } from "../../widgets/ActionButton";
import { setDebugMode } from "../../frame/actions";
import { frame } from "../../frame/state";
import { useStore } from "../../lib/store";
import { MachineText } from "../../widgets/MachineText";
import { auditTrail } from "./auditTrailStore";
import {
  auditCategoryLabel,
  auditOperationLabel,
  categoriesOffered,
  groupEntries,
  summarize,
  visibleEntries,
  type AuditEntry,
  type AuditGroup,
  type OutcomeFilter,
} from "./auditView";
import { auditFilters, clearDebugLog, copyAuditReport, exportAuditReport } from "./debugActions";
import { loadDebugAudit } from "./debugLoader";
import "./debug.css";

const LOCALE = "pt-BR";

function dateTime(ms: number): string {
  return new Date(ms).toLocaleString(LOCALE);
}

function time(ms: number): string {
  return new Date(ms).toLocaleTimeString(LOCALE);
}

function Figure({ label, value, note, error = false }: { label: string; value: string; note: string; error?: boolean }) {
  return (
    <div className={`debug-figure${error ? " debug-figure--error" : ""}`}>
      <div className="eyebrow">{shown(label)}</div>
      <div className="debug-figure__value">{shown(value)}</div>
      <div className="debug-figure__note">{shown(note)}</div>
    </div>
  );
}

function OverviewPanel({ entries }: { entries: AuditEntry[] }) {
  const debug = useStore(frame, (state) => state.debug);
  const status = useStore(auditTrail, (state) => state.status);
  const summary = summarize(entries);
  return (
    <section className="card debug-panel">
      <div className="debug-panel__head">
        <span className={`debug-indicator${debug ? " debug-indicator--active" : ""}`}>
          {debug ? "AUDITORIA ATIVA" : "AUDITORIA PAUSADA"}
        </span>
        <label className="debug-switch">
          <input type="checkbox" aria-label="Modo Debug" checked={debug} onChange={(event) => void setDebugMode(event.target.checked)} />
          <span>{debug ? "Registrando" : "Pausado"}</span>
        </label>
      </div>
      <h2 className="debug-panel__title">Registro técnico da execução</h2>
      <p className="debug-panel__text">Operações instrumentadas, duração e resultado — sem inspecionar arquivos ou enviar dados.</p>
      <div className="debug-figures" aria-label="Resumo da auditoria">
        <Figure label="EVENTOS" value={String(summary.total)} note="nesta execução" />
        <Figure label="FALHAS" value={String(summary.failures)} note="resultado técnico" error={summary.failures !== 0} />
        <Figure label="TEMPO MÉDIO" value={summary.average === null ? "—" : `${summary.average} ms`} note="operações medidas" />
        <Figure label="MAIS LENTA" value={summary.slowest === null ? "—" : `${summary.slowest} ms`} note="nesta execução" />
      </div>
      <dl className="debug-scope" aria-label="Escopo e privacidade da auditoria">
        <div>
          <dt>VERSÃO / PLATAFORMA</dt>
          <dd>{status ? shown(`${status.applicationVersion} · ${status.platform}`) : "Consultando…"}</dd>
        </div>
        <div>
          <dt>RETENÇÃO</dt>
          <dd>{status ? shown(`${status.entryCount} de ${status.retentionLimit} eventos`) : "Consultando…"}</dd>
        </div>
        <div>
          <dt>PERSISTÊNCIA REAL</dt>
          <dd>{status ? shown(status.persistence) : "Somente a execução atual"}</dd>
        </div>
        <div>
          <dt>RESIDÊNCIA DOS DADOS</dt>
          <dd>{status ? shown(status.dataResidency) : "Local neste computador"}</dd>
        </div>
      </dl>
    </section>
  );
}

function sumDurations(entries: AuditEntry[]): number {
  return entries.reduce((sum, entry) => sum + entry.durationMs, 0);
}

function GroupRow({ group }: { group: AuditGroup }) {
  const newest = group.entries[0];
  const oldest = group.entries[group.entries.length - 1];
  const many = group.entries.length > 1;
  const failed = newest.outcome === "error";
  const label = auditOperationLabel(newest.operation);
  return (
    <article
      className={`debug-event${failed ? " debug-event--error" : ""}`}
      aria-label={many ? shown(`${label}, ${group.entries.length} ocorrências agrupadas`) : shown(label)}
    >
      <div className="debug-event__main">
        <div className="debug-event__title">
          <span className={`pill debug-badge${failed ? " debug-badge--error" : ""}`}>{failed ? "FALHA" : "OK"}</span>
          <strong>{shown(label)}</strong>
          <code>{shown(newest.operation)}</code>
          {many && <span className="debug-event__count">{shown(group.entries.length)} ocorrências</span>}
        </div>
        <div className="debug-event__message">
          <MachineText text={newest.message} />
        </div>
        <div className="debug-event__meta">
          {many ? (
            <>
              <span>Última: {shown(dateTime(newest.timestampUnixMs))}</span>
              <span>Primeira: {shown(dateTime(oldest.timestampUnixMs))}</span>
            </>
          ) : (
            <span>{shown(dateTime(newest.timestampUnixMs))}</span>
          )}
          <span>{shown(auditCategoryLabel(newest.category))}</span>
          <span>{newest.source ? shown(newest.source) : "native-backend"}</span>
          {!many && <span>#{shown(newest.sequence)}</span>}
        </div>
        {many && (
          <ol className="debug-occurrences" aria-label="Ocorrências do grupo">
            {group.entries.map((entry) => (
              <li key={entry.sequence}>
                <span>#{shown(entry.sequence)}</span>
                <span>{shown(time(entry.timestampUnixMs))}</span>
                <span>{shown(entry.durationMs)} ms</span>
                <MachineText text={entry.message} />
              </li>
            ))}
          </ol>
        )}
      </div>
      <div className="debug-event__duration">
        {many ? shown(`${sumDurations(group.entries)} ms total`) : shown(`${newest.durationMs} ms`)}
      </div>
    </article>
  );
}

function EventsPanel({ entries }: { entries: AuditEntry[] }) {
  const debug = useStore(frame, (state) => state.debug);
  const loading = useStore(auditTrail, (state) => state.loading);
  const filters = useStore(auditFilters, (state) => state);
  const visible = visibleEntries(entries, filters);
  const groups = groupEntries(visible);
  const empty = entries.length === 0;
  return (
    <section className="card debug-panel">
      <div className="debug-panel__head">
        <div>
          <div className="eyebrow">TRILHA DE EVENTOS</div>
          <h2 className="debug-panel__title">
            {shown(visible.length)} {visible.length === 1 ? "evento visível" : "eventos visíveis"}
            {groups.length < visible.length && shown(` · ${groups.length} grupos`)}
          </h2>
        </div>
        <div className="debug-toolbar">
          <ActionButton className="btn btn--ghost" busy={loading} onClick={() => void loadDebugAudit()}>
            {loading ? "LENDO…" : "ATUALIZAR"}
          </ActionButton>
          <button type="button" className="btn btn--ghost" disabled={empty} onClick={() => void copyAuditReport()}>
            COPIAR JSON
          </button>
          <button type="button" className="btn btn--ghost" disabled={empty} onClick={exportAuditReport}>
            EXPORTAR
          </button>
          <button type="button" className="btn btn--danger" disabled={empty} onClick={() => void clearDebugLog()}>
            LIMPAR
          </button>
        </div>
      </div>
      <div className="debug-filters">
        <input
          type="search"
          className="input"
          aria-label="Buscar na auditoria"
          placeholder="Buscar operação, mensagem ou origem…"
          value={filters.search}
          onChange={(event) => auditFilters.set({ search: event.target.value })}
        />
        <select
          aria-label="Filtrar resultado"
          value={filters.outcome}
          onChange={(event) => auditFilters.set({ outcome: event.target.value as OutcomeFilter })}
        >
          <option value="all">Todos os resultados</option>
          <option value="ok">Somente concluídos</option>
          <option value="error">Somente falhas</option>
        </select>
        <select aria-label="Filtrar categoria" value={filters.category} onChange={(event) => auditFilters.set({ category: event.target.value })}>
          <option value="all">Todas as categorias</option>
          {categoriesOffered(entries).map((category) => (
            <option key={category} value={category}>
              {shown(auditCategoryLabel(category))}
            </option>
          ))}
        </select>
      </div>
      <div className="debug-events" aria-live="polite">
        {groups.length === 0 ? (
          <div className="debug-empty">
            <strong>{empty ? "Nenhum evento registrado nesta execução." : "Nenhum evento corresponde aos filtros."}</strong>
            <p>
              {debug
                ? "Use o Ondra normalmente e atualize esta trilha para ver as operações instrumentadas."
                : "Ative a auditoria para registrar as próximas operações."}
            </p>
          </div>
        ) : (
          groups.map((group) => <GroupRow key={`${group.key}-${group.entries[0].sequence}`} group={group} />)
        )}
      </div>
    </section>
  );
}

/** The audit trail of this run: whether it records, its figures, and its entries. */
export function DebugSection() {
  const entries = useStore(auditTrail, (state) => state.entries);
  return (
    <div className="debug-section">
      <OverviewPanel entries={entries} />
      <EventsPanel entries={entries} />
    </div>
  );
}
