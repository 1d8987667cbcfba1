import { useId, useLayoutEffect, useMemo, useRef } from "react";
import { frame } from "../../frame/state";
import { useStore } from "../../lib/store";
import { shown } from "../../lib/machineText";
import { MachineText } from "../../widgets/MachineText";
import { RowRefusal } from "../../widgets/RowRefusal";
import { setStartupSearch, setStartupSort, startupPage, switchStartupItem } from "./startupLoader";
import {
  filterStartupItems,
  impactRank,
  impactText,
  impactTone,
  itemKey,
  slowWarning,
  SORT_OPTIONS,
  sortStartupItems,
  startupFigures,
  type StartupItem,
  type StartupSort,
} from "./startupModel";
import "./startup.css";

function ItemIcon({ icon }: { icon: string | null }) {
  if (icon) return <img className="su-icon" src={icon} alt="" />;
  return (
    <svg className="su-icon su-icon--none" viewBox="0 0 24 24" aria-hidden="true">
      <rect x="3.5" y="3.5" width="17" height="17" rx="3" />
      <line x1="8" y1="10" x2="16" y2="10" />
      <line x1="8" y1="14" x2="13" y2="14" />
    </svg>
  );
}

function Figure({
  label,
  value,
  caption,
  warn,
}: {
  label: string;
  /** Null while no list has been read: no count is shown as 0. */
  value: number | null;
  caption: string;
  warn?: boolean;
}) {
  return (
    <div className={`su-figure card${warn ? " su-figure--warning" : ""}`}>
      <span className="eyebrow">{shown(label)}</span>
      <strong className="su-figure__value">{shown(value ?? "—")}</strong>
      <span className="su-figure__caption">{shown(caption)}</span>
    </div>
  );
}

function ItemRow({ item, busy, refusal }: { item: StartupItem; busy: boolean; refusal: string | null }) {
  const refusalId = useId();
  const high = impactRank(item) === 3;
  const input = useRef<HTMLInputElement>(null);
  // Set when the switch is turned while it has the focus. A new state can move the row in the
  // list, and a moved element loses the focus, so the keyboard user would land on the page.
  const keepFocus = useRef(false);
  useLayoutEffect(() => {
    if (busy || !keepFocus.current) return;
    keepFocus.current = false;
    const box = input.current;
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (box && box.isConnected && lost) box.focus({ preventScroll: true });
  });
  return (
    <li className={`su-item${item.enabled ? "" : " su-item--disabled"}${high ? " su-item--high" : ""}`}>
      <ItemIcon icon={item.icon} />
      <div className="su-item__main">
        <div className="su-item__title">
          <MachineText className="su-item__name" text={item.name} />
          <span className={`su-badge su-badge--${impactTone(item)}`}>{shown(impactText(item))}</span>
          <span className={`su-badge ${item.enabled ? "su-badge--on" : "su-badge--off"}`}>
            {item.enabled ? "Ativado" : "Desativado"}
          </span>
        </div>
        <div className="su-item__line" title={shown(item.command)}>
          {shown(item.origin)} · <MachineText text={item.command} />
        </div>
      </div>
      {item.canChange ? (
        <label className="toggle su-item__switch">
          {/* Marked busy rather than disabled: a disabled control drops the focus. */}
          <input
            ref={input}
            type="checkbox"
            aria-label={shown(`${item.enabled ? "Desativar " : "Ativar "}${shown(item.name)}`)}
            checked={item.enabled}
            aria-disabled={busy || undefined}
            aria-describedby={refusal !== null ? refusalId : undefined}
            onChange={(event) => {
              if (busy) return;
              keepFocus.current = document.activeElement === event.currentTarget;
              void switchStartupItem(item, event.currentTarget.checked);
            }}
          />
          <span className="toggle__track" aria-hidden="true" />
        </label>
      ) : (
        <span className="su-item__locked">{shown(item.unavailableReason ?? "Somente leitura")}</span>
      )}
      {refusal !== null && <RowRefusal id={refusalId} className="su-item__refusal" text={refusal} />}
    </li>
  );
}

export function StartupItemsView() {
  const items = useStore(frame, (state) => state.startupItems);
  const loaded = useStore(frame, (state) => state.startupItemsLoaded);
  const reading = useStore(frame, (state) => state.startupItemsReading);
  const failure = useStore(frame, (state) => state.startupItemsFailure);
  const search = useStore(startupPage, (state) => state.search);
  const sort = useStore(startupPage, (state) => state.sort);
  const switching = useStore(startupPage, (state) => state.switching);
  const refusal = useStore(startupPage, (state) => state.refusal);
  const figures = useMemo(() => startupFigures(items), [items]);
  const listed = useMemo(() => sortStartupItems(filterStartupItems(items, search), sort), [items, search, sort]);

  return (
    <div className="startup">
      <div className="su-figures">
        <Figure label="Total de Itens" value={loaded ? figures.total : null} caption="Registrados no boot" />
        <Figure label="Ativados" value={loaded ? figures.enabled : null} caption="Iniciam com o Windows" />
        <Figure label="Desativados" value={loaded ? figures.disabled : null} caption="Ignorados no boot" />
        <Figure
          label="Mais Lentos"
          value={loaded ? figures.slowest : null}
          caption="Alto impacto no boot"
          warn={figures.slowest > 0}
        />
      </div>
      {figures.slowest > 0 && (
        <p className="su-warning card">
          <span className="su-warning__badge">AVISO DE DESEMPENHO</span>
          <span>{shown(slowWarning(figures.slowest))}</span>
        </p>
      )}
      <section className="su-panel card" aria-labelledby="startup-list-title">
        <header className="su-panel__header">
          <div>
            <h2 id="startup-list-title" className="su-panel__title">
              Itens de Inicialização
            </h2>
            <span className="su-panel__note">Registro HKCU/HKLM e StartupApproved</span>
          </div>
          <div className="su-panel__tools">
            <input
              type="search"
              className="su-search"
              placeholder="Buscar por nome ou comando..."
              aria-label="Buscar itens de inicialização"
              value={search}
              onChange={(event) => setStartupSearch(event.target.value)}
            />
            <select
              className="su-select"
              aria-label="Ordenar inicialização"
              value={sort}
              onChange={(event) => setStartupSort(event.target.value as StartupSort)}
            >
              {SORT_OPTIONS.map((option) => (
                <option key={option.id} value={option.id}>
                  {shown(option.label)}
                </option>
              ))}
            </select>
          </div>
        </header>
        {/* Until a list has been read the page says it is reading, or why it could not be
            read: never "no entries" for a list it does not have. */}
        {!loaded && (reading || failure === null) ? (
          <p className="su-empty">
            LENDO ITENS DE INICIALIZAÇÃO…
          </p>
        ) : !loaded ? (
          <p className="su-empty su-empty--failure" role="alert">
            {shown(failure)}
          </p>
        ) : listed.length === 0 ? (
          <p className="su-empty">Nenhum item de inicialização encontrado.</p>
        ) : (
          <ul className="su-list" aria-label="Itens de inicialização">
            {listed.map((item) => (
              <ItemRow
                key={itemKey(item)}
                item={item}
                busy={switching.includes(itemKey(item))}
                refusal={refusal?.key === itemKey(item) ? refusal.text : null}
              />
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
