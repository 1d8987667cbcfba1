import { drawn, shown } from "../../lib/machineText";
import { useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactElement } from "react";
import { useCssVars } from "../../lib/cssVars";
import { formatBytes, formatRelativeTime } from "../../lib/format";
import type { DiskItemNode } from "./diskTypes";
import { MachineText } from "../../widgets/MachineText";
import { KindIcon, LocationButtons, type NodeKind } from "./analyzerParts";
import {
  extensionBadge,
  formatCount,
  formatDateTime,
  formatPercent,
  isGroupNode,
  largestFiles,
  nodeLabel,
  percentOf,
  visibleRows,
  type TreeRow,
  type TypeFilter,
} from "./treeModel";

export interface TreePanelProps {
  root: DiskItemNode | null;
  restoring: boolean;
  chain: DiskItemNode[];
  focus: DiskItemNode | null;
  selectedId: string | null;
  expanded: ReadonlySet<string>;
  filter: TypeFilter;
  search: string;
  now: number;
  copiedId: string | null;
  /** Counts the view's "EXPANDIR" and "RECOLHER": each gives a new set of rows, read from the top. */
  layoutCount: number;
  onFocusBoth: (node: DiskItemNode) => void;
  onFocusOnly: (node: DiskItemNode) => void;
  onSelect: (node: DiskItemNode) => void;
  onToggle: (node: DiskItemNode) => void;
  onOpen: (node: DiskItemNode) => void;
  onCopy: (node: DiskItemNode) => void;
  onUp: () => void;
  onRoot: () => void;
}

const ROW_HEIGHT = 28;
const OVERSCAN = 8;
const FALLBACK_VIEWPORT = 640;

function kindOf(node: DiskItemNode): NodeKind {
  if (isGroupNode(node)) return "group";
  return node.isDir ? "dir" : "file";
}

const TYPE_TEXT: Record<NodeKind, string> = { group: "GRUPO", dir: "PASTA", file: "ARQUIVO" };

function PercentCell({ percent }: { percent: number }) {
  return (
    <span className="da-cell da-cell--percent" role="cell">
      <span className="da-percent__value">{shown(formatPercent(percent))}</span>
      <span className={`da-percent__bar${percent > 15 ? " is-heavy" : ""}`} title={shown(`${percent.toFixed(1)}% do total`)}>
        <span className="da-percent__fill" />
      </span>
    </span>
  );
}

function TimeCell({ node, now }: { node: DiskItemNode; now: number }) {
  const time = node.modifiedAtUnixMs;
  if (time === null || time === 0 || typeof time !== "number") return <span className="da-cell da-cell--time" role="cell">
        —
      </span>;
  return (
    <span className="da-cell da-cell--time" role="cell" title={shown(formatDateTime(time))}>
      {formatRelativeTime(time, now)}
    </span>
  );
}

function stop(event: MouseEvent) {
  event.stopPropagation();
}

interface RowProps {
  node: DiskItemNode;
  root: DiskItemNode;
  indent: number;
  selected: boolean;
  now: number;
  lead: ReactElement | null;
  counts: ReactElement | null;
  actions: ReactElement | null;
  onClick: () => void;
  onDoubleClick: () => void;
}

function Row({ node, root, indent, selected, now, lead, counts, actions, onClick, onDoubleClick }: RowProps) {
  const ref = useRef<HTMLDivElement>(null);
  const percent = percentOf(node, root);
  useCssVars(ref, { "--da-indent": `${indent}px`, "--da-fill": `${percent}%` });
  const kind = kindOf(node);
  const badge = extensionBadge(node);
  return (
    <div
      ref={ref}
      className={`da-row da-grid${selected ? " is-selected" : ""}`}
      role="row"
      aria-selected={selected}
      onClick={onClick}
      onDoubleClick={onDoubleClick}
    >
      <span className="da-cell da-cell--name" role="cell">
        {drawn(lead)}
        <KindIcon kind={kind} />
        <MachineText className="da-name" text={node.name || node.path} title={node.path} cut={kind === "file" ? "middle" : "end"} />
        {badge && <span className="da-ext">{shown(badge)}</span>}
      </span>
      <span className="da-cell" role="cell">
        <span className={`da-type da-type--${kind}`}>{shown(TYPE_TEXT[kind])}</span>
      </span>
      <span className="da-cell da-cell--num" role="cell">
        {formatBytes(node.sizeBytes)}
      </span>
      <PercentCell percent={percent} />
      {drawn(counts)}
      <TimeCell node={node} now={now} />
      <span className="da-cell da-cell--actions" role="cell" onDoubleClick={stop}>
        {drawn(actions)}
      </span>
    </div>
  );
}

function ActionButton({ label, title, onPress }: { label: string; title: string; onPress: () => void }) {
  return (
    <button
      type="button"
      className="da-action"
      title={shown(title)}
      onClick={(event) => {
        event.stopPropagation();
        onPress();
      }}
    >
      {shown(label)}
    </button>
  );
}

/**
 * Renders only the rows in view, so a tree expanded to tens of thousands of rows stays
 * quick. A new `resetKey` (another set of rows: a collapse, a search, a new focus) starts
 * the window again at the top.
 */
function useWindow(count: number, resetKey: string) {
  const ref = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    element.scrollTop = 0;
    setView((previous) => (previous.top === 0 ? previous : { ...previous, top: 0 }));
  }, [resetKey]);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => setView({ top: element.scrollTop, height: element.clientHeight });
    measure();
    element.addEventListener("scroll", measure, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(element);
    return () => {
      element.removeEventListener("scroll", measure);
      observer?.disconnect();
    };
  }, []);
  const height = view.height > 0 ? view.height : FALLBACK_VIEWPORT;
  // Fewer rows than the last scroll position reaches (rows closed some other way) show
  // the last screenful, where the browser moves the scroll once the body shrinks;
  // never a window past the end, whose spacer alone would keep the body empty.
  const top = Math.min(view.top, Math.max(0, count * ROW_HEIGHT - height));
  const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((top + height) / ROW_HEIGHT) + OVERSCAN);
  return { ref, first, last };
}

function scrollRowIntoView(body: HTMLElement | null, index: number): void {
  if (!body) return;
  const top = index * ROW_HEIGHT;
  if (top < body.scrollTop) body.scrollTop = top;
  else if (top + ROW_HEIGHT > body.scrollTop + body.clientHeight) body.scrollTop = top + ROW_HEIGHT - body.clientHeight;
}

function Spacer({ rows }: { rows: number }) {
  const ref = useRef<HTMLDivElement>(null);
  useCssVars(ref, { "--da-space": `${rows * ROW_HEIGHT}px` });
  return <div ref={ref} className="da-spacer" aria-hidden="true" />;
}

/** The row a key moves the selection to, or null when the key is not the tree's. */
function rowForKey(key: string, rows: TreeRow[], at: number, expanded: ReadonlySet<string>): number | null {
  const row = rows[at];
  switch (key) {
    case "ArrowDown":
      return Math.min(rows.length - 1, at + 1);
    case "ArrowUp":
      return Math.max(0, at - 1);
    case "Home":
      return 0;
    case "End":
      return rows.length - 1;
    case "ArrowRight":
      return row.node.children.length > 0 && expanded.has(row.node.id) ? Math.min(rows.length - 1, at + 1) : at;
    case "ArrowLeft": {
      for (let i = at - 1; i >= 0; i--) if (rows[i].level === row.level - 1) return i;
      return at;
    }
    default:
      return null;
  }
}

function TreeRows(props: TreePanelProps & { root: DiskItemNode; focus: DiskItemNode }) {
  const { root, focus, expanded, filter, search, selectedId, now, copiedId } = props;
  const rows = useMemo(() => visibleRows(focus, expanded, filter, search), [focus, expanded, filter, search]);
  const { ref, first, last } = useWindow(rows.length, `${props.layoutCount}\u0000${focus.id}\u0000${filter}\u0000${search}`);

  // Arrows move the selection (right and left also expand and collapse), Enter opens.
  const onKeyDown = (event: KeyboardEvent) => {
    if (rows.length === 0) return;
    const found = rows.findIndex((row) => row.node.id === selectedId);
    const at = found < 0 ? 0 : found;
    const node = rows[at].node;
    if (event.key === "Enter") {
      event.preventDefault();
      if (!isGroupNode(node)) props.onOpen(node);
      return;
    }
    const open = expanded.has(node.id) && node.children.length > 0;
    if ((event.key === "ArrowRight" && !open && node.children.length > 0) || (event.key === "ArrowLeft" && open)) {
      event.preventDefault();
      props.onToggle(node);
      return;
    }
    const next = rowForKey(event.key, rows, at, expanded);
    if (next === null) return;
    event.preventDefault();
    props.onSelect(rows[next].node);
    scrollRowIntoView(ref.current, next);
  };

  return (
    <div
      ref={ref}
      className="da-body"
      role="rowgroup"
      tabIndex={0}
      aria-label="Linhas da árvore: setas para navegar, Enter para abrir"
      onKeyDown={onKeyDown}
    >
      {rows.length === 0 && search !== "" && (
        <div className="da-note" role="status">
          Nenhuma pasta ou arquivo corresponde à busca.
        </div>
      )}
      <Spacer rows={first} />
      {rows.slice(first, last).map(({ node, level }: TreeRow) => {
        const group = isGroupNode(node);
        const hasChildren = node.children.length > 0;
        const open = expanded.has(node.id);
        return (
          <Row
            key={node.id}
            node={node}
            root={root}
            indent={14 + 18 * level}
            selected={node.id === selectedId}
            now={now}
            lead={
              hasChildren ? (
                <button
                  type="button"
                  className="da-toggle"
                  aria-label={shown(`${open ? "Recolher pasta" : "Expandir pasta"} ${nodeLabel(node)}`)}
                  aria-expanded={open}
                  onClick={(event) => {
                    event.stopPropagation();
                    props.onToggle(node);
                  }}
                  onDoubleClick={stop}
                >
                  {open ? "▼" : "▶"}
                </button>
              ) : (
                <span className="da-toggle da-toggle--none" />
              )
            }
            counts={
              <>
                <span className="da-cell da-cell--num" role="cell" title={shown(`${formatCount(node.fileCount)} arquivos`)}>
                  {formatCount(node.fileCount)}
                </span>
                {node.isDir ? (
                  <span className="da-cell da-cell--num" role="cell" title={shown(`${formatCount(node.dirCount)} pastas`)}>
                    {formatCount(node.dirCount)}
                  </span>
                ) : (
                  <span className="da-cell da-cell--num" role="cell">
                    —
                  </span>
                )}
              </>
            }
            actions={
              <>
                {node.isDir && node.id !== focus.id && (
                  <ActionButton label="Focar" title="Entrar/focar nesta pasta na árvore" onPress={() => props.onFocusOnly(node)} />
                )}
                {!group && (
                  <ActionButton label="Explorar" title="Abrir no Explorador de Arquivos do Windows" onPress={() => props.onOpen(node)} />
                )}
                {!group && (
                  <ActionButton
                    label={copiedId === node.id ? "Copiado!" : "Copiar"}
                    title="Copiar caminho completo"
                    onPress={() => props.onCopy(node)}
                  />
                )}
              </>
            }
            onClick={() => props.onSelect(node)}
            onDoubleClick={() => {
              if (node.isDir && hasChildren) props.onToggle(node);
              else if (!group) props.onOpen(node);
            }}
          />
        );
      })}
      <Spacer rows={rows.length - last} />
    </div>
  );
}

function LargestFiles(props: TreePanelProps & { root: DiskItemNode; focus: DiskItemNode }) {
  const { root, focus, search, selectedId, now, copiedId } = props;
  const files = useMemo(() => largestFiles(focus, search), [focus, search]);
  if (files.length === 0) {
    return <div className="da-note">Nenhum arquivo individual encontrado com os filtros aplicados.</div>;
  }
  return (
    <div className="da-body" role="rowgroup">
      {files.map((node, index) => (
        <Row
          key={node.id}
          node={node}
          root={root}
          indent={14}
          selected={node.id === selectedId}
          now={now}
          lead={<span className="da-rank">#{shown(index + 1)}</span>}
          counts={
            <>
              <span className="da-cell da-cell--num" role="cell">
                —
              </span>
              <span className="da-cell da-cell--num" role="cell">
                —
              </span>
            </>
          }
          actions={
            <>
              <ActionButton label="Explorar" title="Abrir no Explorador de Arquivos" onPress={() => props.onOpen(node)} />
              <ActionButton
                label={copiedId === node.id ? "Copiado!" : "Copiar"}
                title="Copiar caminho"
                onPress={() => props.onCopy(node)}
              />
            </>
          }
          onClick={() => props.onSelect(node)}
          onDoubleClick={() => props.onOpen(node)}
        />
      ))}
    </div>
  );
}

const COLUMNS = ["NOME", "TIPO", "TAMANHO", "% TOTAL", "ARQUIVOS", "PASTAS", "ÚLTIMA MODIFICAÇÃO", "AÇÕES"];

export function TreePanel(props: TreePanelProps) {
  const { root, restoring, chain, focus, filter } = props;
  let body: ReactElement;
  if (!root || !focus) {
    body = restoring ? (
      <div className="da-empty" role="status">
        <div className="da-empty__title">CARREGANDO ANÁLISE LOCAL</div>
        <div className="da-empty__text">Restaurando a árvore da última varredura…</div>
      </div>
    ) : (
      <div className="da-empty">
        <div className="da-empty__title">Nenhuma varredura realizada</div>
        <div className="da-empty__text">
          Selecione uma unidade e clique em <strong>ESCANEAR DISCO</strong> para visualizar as pastas e os arquivos que mais
          ocupam espaço.
        </div>
      </div>
    );
  } else if (filter === "files") {
    body = <LargestFiles {...props} root={root} focus={focus} />;
  } else {
    body = <TreeRows {...props} root={root} focus={focus} />;
  }
  return (
    <section className="da-panel da-tree card" aria-label="Árvore de ocupação de disco">
      {root && focus && (
        <div className="da-panel__bar">
          <span className="da-panel__caption">LOCALIZAÇÃO:</span>
          <LocationButtons chain={chain} onPick={props.onFocusBoth} />
          {focus !== root && (
            <span className="da-panel__tools">
              <button type="button" className="btn btn--ghost da-small" onClick={props.onUp}>
                ⬅ SUBIR NÍVEL
              </button>
              <button type="button" className="btn btn--ghost da-small" onClick={props.onRoot}>
                VOLTAR À RAIZ
              </button>
            </span>
          )}
        </div>
      )}
      <div className="da-table" role="table">
        <div className="da-head da-grid" role="row">
          {COLUMNS.map((column) => (
            <span key={column} className="da-head__cell" role="columnheader">
              {shown(column)}
            </span>
          ))}
        </div>
        {drawn(body)}
      </div>
    </section>
  );
}
