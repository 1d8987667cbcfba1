import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useCssVars } from "../../lib/cssVars";
import { formatBytes, countOf } from "../../lib/format";
import { useStore } from "../../lib/store";
import { shown } from "../../lib/machineText";
import { MachineText } from "../../widgets/MachineText";
import {
  diskScan,
  openDiskItem,
  pickDrive,
  registerTreeDrawer,
  runDiskScan,
  setScanError,
  startDiskScanStore,
  stopDiskScan,
  treeDrawn,
} from "./diskScanStore";
import type { CachedDiskScan, DiskItemNode, SystemDrive } from "./diskTypes";
import { useCopiedPath } from "./analyzerParts";
import { TreemapPanel, type CanvasSize } from "./TreemapPanel";
import { TreePanel } from "./TreePanel";
import {
  cacheAge,
  formatPercent,
  nodeLabel,
  percentOf,
  driveCapacity,
  expandedBelow,
  formatCount,
  formatDateTime,
  indexTree,
  pathFromRoot,
  resolveNode,
  scanDuration,
  type DriveCapacity,
  type TypeFilter,
  type ViewMode,
} from "./treeModel";

export interface DiskAnalyzerProps {
  diskUsedGb?: number | null;
  diskTotalGb?: number | null;
}

const NOW_REFRESH_MS = 60_000;
const FIT_BOTTOM_GAP = 8;
const FIT_MIN_HEIGHT = 380;

/**
 * The height from the workspace's top to the bottom of the window, as the page scrolls to
 * its top, so the split view's tree and treemap fit the window together (at least 380
 * pixels, or the scrolled view's height when that is less). The frame's status line,
 * while it shows, follows the analyzer in the workspace: its room is kept below the split
 * view, so it stays in the window with it. It follows the window's size, the toolbar's
 * height (which wraps on a narrow window) and the status line coming and going.
 */
function useFitToWindow(workspace: RefObject<HTMLDivElement | null>, toolbar: RefObject<HTMLDivElement | null>): void {
  useLayoutEffect(() => {
    const element = workspace.current;
    if (!element) return;
    const scroller = element.closest<HTMLElement>(".workspace");
    const fit = () => {
      const scrolled = scroller ? scroller.scrollTop : window.scrollY;
      const top = element.getBoundingClientRect().top + scrolled;
      const bottom = scroller
        ? scroller.getBoundingClientRect().bottom - parseFloat(getComputedStyle(scroller).paddingBottom || "0")
        : window.innerHeight;
      const status = scroller?.querySelector<HTMLElement>(":scope > .status-line");
      const statusRoom = status ? status.getBoundingClientRect().height + (parseFloat(getComputedStyle(scroller!).rowGap) || 0) : 0;
      const belowToolbar = bottom - top - FIT_BOTTOM_GAP - statusRoom;
      // On a short window the page scrolls the toolbar away and the split view fills the view.
      const scrolledTo = (scroller ? scroller.clientHeight : window.innerHeight) - 2 * FIT_BOTTOM_GAP - statusRoom;
      const height = Math.floor(Math.max(belowToolbar, Math.min(FIT_MIN_HEIGHT, scrolledTo)));
      element.style.setProperty("--da-fit", `${height}px`);
    };
    fit();
    window.addEventListener("resize", fit);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(fit) : null;
    if (toolbar.current) observer?.observe(toolbar.current);
    // The status line is the workspace's own child, shown and hidden by the frame.
    const watcher = scroller && typeof MutationObserver === "function" ? new MutationObserver(fit) : null;
    if (scroller) watcher?.observe(scroller, { childList: true });
    return () => {
      window.removeEventListener("resize", fit);
      observer?.disconnect();
      watcher?.disconnect();
    };
  }, [workspace, toolbar]);
}

function driveOption(drive: SystemDrive): string {
  const space =
    drive.totalBytes !== null && drive.totalBytes > 0
      ? `· ${formatBytes(drive.freeBytes)} livres`
      : "· capacidade indisponível";
  return `${shown(drive.label)} ${space}`;
}

function CapacitySummary({ capacity, result }: { capacity: DriveCapacity; result: DiskItemNode | null }) {
  const ref = useRef<HTMLDivElement>(null);
  useCssVars(ref, { "--da-used": `${Math.min(100, Math.max(0, capacity.percent ?? 0))}%` });
  return (
    <div
      ref={ref}
      className={`da-capacity da-capacity--${capacity.level}`}
      role="group"
      aria-label={shown(`Capacidade real de ${capacity.drive.path}`)}
    >
      <div className="da-capacity__line">
        <span className="da-caption">CAPACIDADE</span>
        <span className="da-capacity__numbers">
          <strong>
            {formatBytes(capacity.used)} / {formatBytes(capacity.total)}
          </strong>
          <span className="da-muted">{formatBytes(capacity.free)} livres</span>
        </span>
      </div>
      <div className="da-capacity__track">
        <div className="da-capacity__fill" />
      </div>
      <div className="da-capacity__line da-capacity__line--foot">
        <span>{shown(capacity.percent)}% OCUPADO</span>
        <span className="da-muted">{result ? shown(`CATALOGADO ${formatBytes(result.sizeBytes)}`) : "AGUARDANDO ANÁLISE"}</span>
      </div>
    </div>
  );
}

/**
 * The scan's progress, read from the store by the strip alone: the counts arrive several
 * times a second, and only this strip changes with them, never the tree or the map.
 */
/** How often, at most, a screen reader hears the scan's counts. */
const PROGRESS_ANNOUNCE_MS = 5000;

/**
 * The text as a live region should say it: a change is spoken at once when the last one was
 * long enough ago, else it waits for its turn, and only the newest waiting text is spoken.
 */
function useCalmText(text: string, everyMs: number): string {
  const [said, setSaid] = useState(text);
  const saidAt = useRef(0);
  useEffect(() => {
    const say = () => {
      saidAt.current = Date.now();
      setSaid(text);
    };
    const wait = saidAt.current + everyMs - Date.now();
    if (wait <= 0) {
      say();
      return;
    }
    const timer = setTimeout(say, wait);
    return () => clearTimeout(timer);
  }, [text, everyMs]);
  return said;
}

function progressCounts(progress: { itemsScanned: number; totalBytesScanned: number }): string {
  const items = countOf(progress.itemsScanned, "item examinado", "itens examinados", formatCount);
  return `Varrendo: ${items} (${formatBytes(progress.totalBytesScanned)} calculados)`;
}

/** The scan's counts for a screen reader, at a calm rate: the path changes too fast to be heard. */
function ProgressAnnouncer({ progress }: { progress: { itemsScanned: number; totalBytesScanned: number } }) {
  const said = useCalmText(progressCounts(progress), PROGRESS_ANNOUNCE_MS);
  return (
    <p className="visually-hidden" role="status">
      {shown(said)}
    </p>
  );
}

/** The selected item as a screen reader hears it: its name, size and share of the whole. */
function selectionText(node: DiskItemNode, root: DiskItemNode): string {
  return `${nodeLabel(node)}, ${formatBytes(node.sizeBytes)}, ${formatPercent(percentOf(node, root))} do total`;
}

function ProgressStrip() {
  const progress = useStore(diskScan, (state) => state.progress);
  if (!progress) return null;
  return (
    <div className="da-strip da-strip--progress">
      <ProgressAnnouncer progress={progress} />
      <div className="da-strip__line">
        <span>
          Varrendo: <strong>{formatCount(progress.itemsScanned)}</strong> {shown(progress.itemsScanned === 1 ? "item examinado" : "itens examinados")} (
          {formatBytes(progress.totalBytesScanned)} calculados)
        </span>
        <MachineText className="da-strip__path" text={progress.currentPath} title={progress.currentPath} />
      </div>
      <div className="da-strip__bar">
        <span />
      </div>
    </div>
  );
}

function CacheStrip({ cached, now }: { cached: CachedDiskScan; now: number }) {
  const when = formatDateTime(cached.completedAtUnixMs);
  return (
    <div className={`da-strip da-strip--cache${cached.isPartial ? " is-partial" : ""}`}>
      <span className="da-strip__tag">{cached.isPartial ? "VARREDURA CANCELADA EM CACHE" : "RESULTADO EM CACHE"}</span>
      <strong>{shown(cacheAge(cached.completedAtUnixMs, now))}</strong>
      <span title={shown(when)}>executada em {shown(when)}</span>
      <span>duração: {shown(scanDuration(cached.durationMs))}</span>
      {cached.itemsScanned > 0 && (
        <span>{shown(countOf(cached.itemsScanned, "item examinado", "itens examinados", formatCount))}</span>
      )}
      {cached.isPartial && (
        <span className="da-muted">
          {cached.stopReason === "cancelled"
            ? "interrompida pelo usuário"
            : "amostra limitada para proteger a responsividade do Windows"}
        </span>
      )}
    </div>
  );
}

const MODES: { id: ViewMode; label: string; title: string }[] = [
  { id: "split", label: "DIVIDIDA (TREE + MAP)", title: "Visão Dividida (Árvore + Treemap)" },
  { id: "tree", label: "TREE WINDOW", title: "Janela em Árvore Hierárquica" },
  { id: "treemap", label: "TREEMAP COMPLETO", title: "Visualização em Mapa de Blocos (Treemap)" },
];

const FILTERS: { id: TypeFilter; label: string }[] = [
  { id: "all", label: "TODOS OS ITENS" },
  { id: "dirs", label: "APENAS PASTAS" },
  { id: "files", label: "MAIORES ARQUIVOS" },
];

/** A row of buttons of which exactly one is pressed. */
function Segment<T extends string>({
  label,
  entries,
  value,
  onChange,
}: {
  label: string;
  entries: { id: T; label: string; title?: string }[];
  value: T;
  onChange: (id: T) => void;
}) {
  return (
    <div className="da-segment" role="group" aria-label={shown(label)}>
      {entries.map((entry) => (
        <button
          key={entry.id}
          type="button"
          className={`da-segment__button${value === entry.id ? " is-active" : ""}`}
          aria-pressed={value === entry.id}
          title={shown(entry.title)}
          onClick={() => onChange(entry.id)}
        >
          {shown(entry.label)}
        </button>
      ))}
    </div>
  );
}

/** The disk analyzer: pick a drive, scan it, and explore the result as a tree, a list or a treemap. */
export default function DiskAnalyzer({ diskUsedGb, diskTotalGb }: DiskAnalyzerProps) {
  const drives = useStore(diskScan, (state) => state.drives);
  const selectedPath = useStore(diskScan, (state) => state.selectedPath);
  const scanResult = useStore(diskScan, (state) => state.scanResult);
  const cachedScan = useStore(diskScan, (state) => state.cachedScan);
  const isScanning = useStore(diskScan, (state) => state.isScanning);
  const isRestoringScan = useStore(diskScan, (state) => state.isRestoringScan);
  const error = useStore(diskScan, (state) => state.error);
  const [now, setNow] = useState(() => Date.now());
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [treeFocusId, setTreeFocusId] = useState<string | null>(null);
  const [mapFocusId, setMapFocusId] = useState<string | null>(null);
  const [mode, setMode] = useState<ViewMode>("split");
  const [filter, setFilter] = useState<TypeFilter>("all");
  const [search, setSearch] = useState("");
  const [layoutCount, setLayoutCount] = useState(0);
  const [size, setSize] = useState<CanvasSize>({ width: 600, height: 400 });
  const [copiedId, copyPath] = useCopiedPath();
  // What a screen reader hears when the user moves the selection, in the tree or the map.
  const [selectionSaid, setSelectionSaid] = useState("");
  const workspaceRef = useRef<HTMLDivElement>(null);
  const toolbarRef = useRef<HTMLDivElement>(null);
  useFitToWindow(workspaceRef, toolbarRef);

  useEffect(() => {
    void startDiskScanStore();
    const timer = setInterval(() => setNow(Date.now()), NOW_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);

  // The tree's rows are on screen once this effect runs, its map on the next frame: only
  // after that may the next live tree come, so a tree's rows and the last one's map are
  // never both drawn in one task.
  useEffect(() => registerTreeDrawer(), []);
  useEffect(() => {
    if (typeof requestAnimationFrame !== "function") {
      treeDrawn();
      return;
    }
    const frame = requestAnimationFrame(() => treeDrawn());
    return () => cancelAnimationFrame(frame);
  }, [scanResult]);

  const index = useMemo(() => (scanResult ? indexTree(scanResult) : null), [scanResult]);

  // A new tree keeps the selection and both focus points where the same ids exist in it.
  useLayoutEffect(() => {
    if (!index) return;
    const keep = (id: string | null) => (id !== null && index.byId.has(id) ? id : index.root.id);
    setSelectedId(keep);
    setTreeFocusId(keep);
    setMapFocusId(keep);
    setExpanded((previous) => (previous.has(index.root.id) ? previous : new Set(previous).add(index.root.id)));
  }, [index]);

  const root = index?.root ?? null;
  const treeFocus = index ? resolveNode(index, treeFocusId) : null;
  const mapFocus = index ? resolveNode(index, mapFocusId) : null;
  const treeChain = useMemo(() => (index && treeFocus ? pathFromRoot(index, treeFocus) : []), [index, treeFocus]);
  const mapChain = useMemo(() => (index && mapFocus ? pathFromRoot(index, mapFocus) : []), [index, mapFocus]);
  const capacity = driveCapacity(drives, selectedPath, diskUsedGb, diskTotalGb);
  const showCapacity =
    capacity !== null && capacity.total !== null && capacity.total > 0 && capacity.used !== null && capacity.free !== null;

  const choose = (node: DiskItemNode) => {
    setSelectedId(node.id);
    if (root) setSelectionSaid(selectionText(node, root));
  };
  const focusBoth = (node: DiskItemNode) => {
    setTreeFocusId(node.id);
    setMapFocusId(node.id);
  };
  const open = (node: DiskItemNode) => void openDiskItem(node.path);
  const onSize = useCallback(
    (next: CanvasSize) => setSize((previous) => (previous.width === next.width && previous.height === next.height ? previous : next)),
    [],
  );

  const start = () => {
    if (!selectedPath) return;
    setSelectedId(null);
    setTreeFocusId(null);
    setMapFocusId(null);
    setExpanded(new Set());
    void runDiskScan(selectedPath);
  };

  const showResultTools = scanResult !== null && !isScanning;
  // The picker is narrower than a long drive label; its tooltip holds the whole choice.
  const chosenDrive = drives.find((drive) => drive.path === selectedPath);

  return (
    <div className="da">
      <div ref={toolbarRef} className="da-toolbar card">
        <div className="da-toolbar__row">
          <label className="da-drive">
            <span className="da-caption">UNIDADE</span>
            <select
              aria-label="Selecionar unidade de disco"
              title={chosenDrive ? shown(driveOption(chosenDrive)) : shown(selectedPath)}
              value={selectedPath}
              disabled={isScanning}
              onChange={(event) => {
                pickDrive(event.target.value);
                setTreeFocusId(null);
              }}
            >
              {drives.map((drive) => (
                <option key={drive.path} value={drive.path}>
                  {shown(driveOption(drive))}
                </option>
              ))}
              {!drives.some((drive) => drive.path === selectedPath) && <option value={selectedPath}>{shown(selectedPath)}</option>}
            </select>
          </label>
          {showCapacity && <CapacitySummary capacity={capacity} result={scanResult} />}
          <div className="da-toolbar__action">
            {isScanning ? (
              <button type="button" className="btn btn--danger da-scan" onClick={() => void stopDiskScan()}>
                <span className="spin da-spinner" aria-hidden="true" />
                PARAR VARREDURA
              </button>
            ) : (
              <button type="button" className="btn btn--primary da-scan" disabled={!selectedPath} onClick={start}>
                ESCANEAR DISCO
              </button>
            )}
          </div>
        </div>
        {isScanning && <ProgressStrip />}
        {cachedScan && !isScanning && <CacheStrip cached={cachedScan} now={now} />}
        {showResultTools && (
          <div className="da-subbar">
            <Segment label="Modo de visualização" entries={MODES} value={mode} onChange={setMode} />
            <Segment label="Filtro de tipo" entries={FILTERS} value={filter} onChange={setFilter} />
            <input
              className="da-search"
              type="search"
              aria-label="Filtrar pastas ou arquivos"
              placeholder="Buscar por nome..."
              value={search}
              onChange={(event) => setSearch(event.target.value)}
            />
            {filter !== "files" && treeFocus && (
              <div className="da-subbar__tools">
                <button
                  type="button"
                  className="btn btn--ghost da-small"
                  title="Expandir primeiros níveis"
                  onClick={() => {
                    setExpanded(expandedBelow(treeFocus));
                    setLayoutCount((count) => count + 1);
                  }}
                >
                  EXPANDIR
                </button>
                <button
                  type="button"
                  className="btn btn--ghost da-small"
                  title="Recolher nós"
                  onClick={() => {
                    setExpanded(new Set([treeFocus.id]));
                    setLayoutCount((count) => count + 1);
                  }}
                >
                  RECOLHER
                </button>
              </div>
            )}
          </div>
        )}
      </div>

      {error && (
        <div className="da-error" role="alert">
          <span>{shown(error)}</span>
          <button type="button" className="da-error__close" onClick={() => setScanError(null)}>
            ✕
          </button>
        </div>
      )}

      <p className="visually-hidden" role="status">
        {shown(selectionSaid)}
      </p>
      <div ref={workspaceRef} className={`da-workspace da-workspace--${mode}`}>
        {mode !== "treemap" && (
          <TreePanel
            root={root}
            restoring={isRestoringScan}
            chain={treeChain}
            focus={treeFocus}
            selectedId={selectedId}
            expanded={expanded}
            filter={filter}
            search={search}
            now={now}
            copiedId={copiedId}
            layoutCount={layoutCount}
            onFocusBoth={focusBoth}
            onFocusOnly={(node) => {
              focusBoth(node);
              setExpanded(new Set([node.id]));
            }}
            onSelect={(node) => {
              choose(node);
              if (node.isDir) setMapFocusId(node.id);
            }}
            onToggle={(node) =>
              setExpanded((previous) => {
                const next = new Set(previous);
                if (next.has(node.id)) next.delete(node.id);
                else next.add(node.id);
                return next;
              })
            }
            onOpen={open}
            onCopy={copyPath}
            onUp={() => {
              if (!index || !treeFocus) return;
              setTreeFocusId((index.parentOf.get(treeFocus.id) ?? index.root).id);
            }}
            onRoot={() => root && setTreeFocusId(root.id)}
          />
        )}
        {mode !== "tree" && (
          <TreemapPanel
            root={root}
            restoring={isRestoringScan}
            chain={mapChain}
            focus={mapFocus}
            selectedId={selectedId}
            size={size}
            onSize={onSize}
            onFocusBoth={focusBoth}
            onReset={() => root && focusBoth(root)}
            onPress={(node) => {
              choose(node);
              if (node.isDir && node.children.length > 0) focusBoth(node);
            }}
            onSelect={choose}
            onOpen={open}
          />
        )}
      </div>
    </div>
  );
}
