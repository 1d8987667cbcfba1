import { useEffect, useId, useRef } from "react";
import { restoreFocus } from "../../lib/focus";
import { ActionButton } from "../../widgets/ActionButton";
import { LineIcon } from "../../frame/icons";
import { formatBytes, countOf } from "../../lib/format";
import { useStore } from "../../lib/store";
import { shown } from "../../lib/machineText";
import { MachineText } from "../../widgets/MachineText";
import { ModalDialog } from "../../widgets/ModalDialog";
import {
  analyseCleanup,
  cleanSelected,
  diskCleanup,
  enterDiskCleanup,
  leaveDiskCleanup,
  selectedBytes,
  setConfirming,
  toggleCategory,
} from "./diskCleanupStore";
import "./DiskCleanup.css";
import type { CleanupItem, CleanupCategory, CleanupReport, CleanupResult } from "../../contract.generated";

export type { CleanupItem, CleanupCategory, CleanupReport, CleanupResult };

const shortDate = new Intl.DateTimeFormat("pt-BR", { dateStyle: "short", timeStyle: "short" });

function itemDate(unixMs: number | null): string {
  if (typeof unixMs !== "number" || !Number.isFinite(unixMs) || unixMs <= 0) return "Data indisponível";
  return shortDate.format(new Date(unixMs));
}

function resultLine(result: CleanupResult): string {
  let line = `${formatBytes(result.reclaimedBytes)} liberados · ${countOf(result.deletedFiles, "arquivo removido", "arquivos removidos")}`;
  if (result.skippedItems > 0)
    line += ` · ${countOf(result.skippedItems, "item em uso ou protegido preservado", "itens em uso ou protegidos preservados")}`;
  return line;
}

function CategoryCard({
  category,
  selected,
  onToggle,
}: {
  category: CleanupCategory;
  selected: boolean;
  onToggle: () => void;
}) {
  const empty = !(category.availableBytes > 0);
  const detail =
    category.unavailableReason ?? `${countOf(category.itemCount, "item", "itens")}${category.isPartial ? " · estimativa parcial" : ""}`;
  return (
    <li className={`card cleanup__category${selected ? " is-selected" : ""}`}>
      <label className="cleanup__row">
        <input type="checkbox" checked={selected} disabled={empty} onChange={onToggle} />
        <span className="cleanup__names">
          <strong>{shown(category.name)}</strong>
          <span className="cleanup__description">{shown(category.description)}</span>
        </span>
        <span className="cleanup__figures">
          <span className="cleanup__size">{formatBytes(category.availableBytes)}</span>
          <span className="cleanup__detail">{shown(detail)}</span>
        </span>
      </label>
      {category.largestItems.length > 0 && (
        <details className="cleanup__largest">
          <summary>MAIORES ITENS NESTA CATEGORIA</summary>
          <ul>
            {category.largestItems.slice(0, 5).map((item) => (
              <li key={item.path} title={shown(item.path)} className="cleanup__item">
                <span className="cleanup__mark" aria-hidden="true">
                  <LineIcon name={item.isDir ? "folder" : "file"} size={16} />
                </span>
                <span className="cleanup__names">
                  <strong>
                    <MachineText text={item.name} />
                  </strong>
                  <span className="cleanup__description">{shown(itemDate(item.modifiedAtUnixMs))}</span>
                </span>
                <span className="cleanup__size">{formatBytes(item.sizeBytes)}</span>
              </li>
            ))}
          </ul>
        </details>
      )}
    </li>
  );
}

export default function DiskCleanup() {
  const state = useStore(diskCleanup, (current) => current);
  const { report, selected, analysing, cleaning, confirming, error, result } = state;
  const titleId = useId();
  const textId = useId();
  const confirmButton = useRef<HTMLButtonElement>(null);
  // The selected space is where an analysis and a cleaning land: the welcome's button goes
  // with the welcome, and the dialog's buttons with the dialog.
  const summary = useRef<HTMLDivElement>(null);
  const summaryWanted = useRef(false);
  // Set when the cleaning is confirmed: "CANCELAR" gives the focus back to the opener instead.
  const afterClean = useRef<HTMLElement | null>(null);

  useEffect(() => {
    enterDiskCleanup();
    return leaveDiskCleanup;
  }, []);

  useEffect(() => {
    if (!summaryWanted.current || !summary.current) return;
    summaryWanted.current = false;
    restoreFocus([summary.current]);
  }, [report, analysing]);

  const analyseFromWelcome = () => {
    summaryWanted.current = true;
    void analyseCleanup();
  };

  if (!report && !analysing) {
    return (
      <section className="card cleanup cleanup--welcome">
        <p className="eyebrow">LIMPEZA LOCAL E CONTROLADA</p>
        <h2 className="cleanup__welcome-title">Descubra espaço que pode ser recuperado.</h2>
        <p className="cleanup__welcome-text">
          O Ondra verifica somente caches, temporários e relatórios conhecidos. Nada é removido durante a análise.
        </p>
        {error && (
          <p className="cleanup__error" role="alert">
            {shown(error)}
          </p>
        )}
        <div>
          <button type="button" className="btn btn--primary" onClick={analyseFromWelcome}>
            ANALISAR AGORA
          </button>
        </div>
      </section>
    );
  }

  const count = selected.size;
  return (
    <section className="cleanup">
      <div className="card cleanup__toolbar">
        <div ref={summary} className="cleanup__selection" tabIndex={-1}>
          <span className="eyebrow">ESPAÇO SELECIONADO</span>
          <strong className="cleanup__selected-size">{analysing ? "Calculando…" : formatBytes(selectedBytes(state))}</strong>
          <span className="cleanup__description">
            {shown(count)} {count === 1 ? "categoria selecionada" : "categorias selecionadas"}
          </span>
        </div>
        <div className="cleanup__actions">
          <ActionButton className="btn btn--ghost" busy={analysing} disabled={cleaning} onClick={() => void analyseCleanup()}>
            {analysing ? "ANALISANDO…" : "ANALISAR NOVAMENTE"}
          </ActionButton>
          <button
            type="button"
            className="btn btn--primary"
            disabled={count === 0 || analysing || cleaning}
            onClick={() => {
              afterClean.current = null;
              setConfirming(true);
            }}
          >
            {cleaning ? "LIMPANDO…" : "REVISAR E LIMPAR"}
          </button>
        </div>
      </div>
      {error && (
        <p className="cleanup__error" role="alert">
          {shown(error)}
        </p>
      )}
      {result && (
        <p className="cleanup__result" role="status">
          {shown(resultLine(result))}
        </p>
      )}
      <ul className="cleanup__categories">
        {(report?.categories ?? []).map((category) => (
          <CategoryCard
            key={category.id}
            category={category}
            selected={selected.has(category.id)}
            onToggle={() => toggleCategory(category)}
          />
        ))}
      </ul>
      {confirming && (
        <ModalDialog
          labelledBy={titleId}
          describedBy={textId}
          onClose={() => setConfirming(false)}
          initialFocus={confirmButton}
          returnFocus={afterClean}
        >
          <p className="eyebrow">CONFIRMAÇÃO OBRIGATÓRIA</p>
          <h2 id={titleId} className="modal__title">
            Liberar até {formatBytes(selectedBytes(state))}?
          </h2>
          <p id={textId} className="modal__text">
            {shown(count === 1 ? "Os itens da 1 categoria marcada" : `Os itens das ${count} categorias marcadas`)} serão removidos
            permanentemente. Arquivos bloqueados ou protegidos serão ignorados.
          </p>
          <div className="modal__actions">
            <button
              ref={confirmButton}
              type="button"
              className="btn btn--danger"
              onClick={() => {
                afterClean.current = summary.current;
                void cleanSelected();
              }}
            >
              CONFIRMAR LIMPEZA
            </button>
            <button type="button" className="btn btn--ghost" onClick={() => setConfirming(false)}>
              CANCELAR
            </button>
          </div>
        </ModalDialog>
      )}
    </section>
  );
}
