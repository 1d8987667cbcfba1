import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type RefObject } from "react";
import { useCssVars } from "../../lib/cssVars";
import { formatBytes } from "../../lib/format";
import { middleCutAt, shown, type ShownText } from "../../lib/machineText";
import { MachineText } from "../../widgets/MachineText";
import type { DiskItemNode } from "./diskTypes";
import { KindIcon, LocationButtons } from "./analyzerParts";
import { formatCount, isGroupNode, nodeLabel, percentOf } from "./treeModel";
import { boxAt, depthColour, layoutTreemap, type TreemapBox } from "./treemapLayout";

export interface CanvasSize {
  width: number;
  height: number;
}

export interface TreemapPanelProps {
  root: DiskItemNode | null;
  restoring: boolean;
  chain: DiskItemNode[];
  focus: DiskItemNode | null;
  selectedId: string | null;
  size: CanvasSize;
  onSize: (size: CanvasSize) => void;
  onFocusBoth: (node: DiskItemNode) => void;
  onReset: () => void;
  onPress: (node: DiskItemNode) => void;
  onSelect: (node: DiskItemNode) => void;
  onOpen: (node: DiskItemNode) => void;
}

const LABEL_MIN_WIDTH = 48;
const LABEL_MIN_HEIGHT = 26;
const FONT_FAMILY = '"Segoe UI Variable Text", "Segoe UI", system-ui, "Noto Sans", "DejaVu Sans", sans-serif';
const LIGHT_TEXT = "#f1f5f3";
const DARK_TEXT = "#1f2a24";
const LEGEND_LEVELS = [0, 1, 2, 3, 4, 5];

function percentText(node: DiskItemNode, root: DiskItemNode): string {
  return percentOf(node, root).toFixed(1);
}

// The longest start of the text that fits the width, with an ellipsis when cut.
/**
 * The text cut to `width`: a folder's name loses its end, a file's name its middle, so the
 * extension stays in sight as it does in the tree.
 */
function fitText(context: CanvasRenderingContext2D, text: ShownText, width: number, keepEnd = false): ShownText {
  if (context.measureText(text).width <= width) return text;
  const at = keepEnd ? middleCutAt(text) : text.length;
  const head = Array.from(text.slice(0, at));
  const tail = text.slice(at);
  const cut = (count: number) => `${head.slice(0, count).join("")}…${tail}`;
  let low = 0;
  let high = head.length;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (context.measureText(cut(middle)).width <= width) low = middle;
    else high = middle - 1;
  }
  if (low === 0 && context.measureText(cut(0)).width > width) return shown("");
  return shown(cut(low));
}

function drawTreemap(canvas: HTMLCanvasElement, boxes: TreemapBox[], size: CanvasSize, root: DiskItemNode): void {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(size.width * ratio);
  const height = Math.round(size.height * ratio);
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) return;
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.clearRect(0, 0, size.width, size.height);
  // Each box leaves a hairline gap, through which the panel's own background shows; a box
  // a pixel wide or less is all gap, and a large tree has thousands of them.
  let fill = "";
  for (const box of boxes) {
    if (box.w <= 1 || box.h <= 1) continue;
    const colour = depthColour(box.depth);
    if (colour !== fill) context.fillStyle = fill = colour;
    context.fillRect(box.x + 0.5, box.y + 0.5, box.w - 1, box.h - 1);
  }
  context.textBaseline = "top";
  for (const box of boxes) {
    if (box.w <= LABEL_MIN_WIDTH || box.h <= LABEL_MIN_HEIGHT) continue;
    const light = depthColour(box.depth) !== depthColour(7);
    const room = box.w - 10;
    context.fillStyle = light ? LIGHT_TEXT : DARK_TEXT;
    context.font = `600 11px ${FONT_FAMILY}`;
    context.fillText(fitText(context, shown(nodeLabel(box.node)), room, !box.node.isDir), box.x + 5, box.y + 4);
    context.globalAlpha = 0.78;
    context.font = `10.5px ${FONT_FAMILY}`;
    context.fillText(fitText(context, shown(`${formatBytes(box.node.sizeBytes)} (${percentText(box.node, root)}%)`), room), box.x + 5, box.y + 17);
    context.globalAlpha = 1;
  }
}

/** An outline over one box (the pointer's or the selected one), placed from script. */
function BoxMark({ box, className }: { box: TreemapBox | null; className: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useCssVars(ref, {
    "--da-x": `${box?.x ?? 0}px`,
    "--da-y": `${box?.y ?? 0}px`,
    "--da-w": `${box?.w ?? 0}px`,
    "--da-h": `${box?.h ?? 0}px`,
  });
  if (!box) return null;
  return <div ref={ref} className={className} aria-hidden="true" />;
}

const TIP_GAP = 6;
const TIP_MARGIN = 4;

/**
 * The description of the box under the pointer, above the box's top edge and centred on
 * it. It is placed in the window's coordinates, so the clipping stage never cuts it (the
 * first strips of a map all touch the stage's top); it goes below the edge only when the
 * window has no room above, and it is kept inside the window's width.
 */
function Tooltip({ box, root, stage }: { box: TreemapBox; root: DiskItemNode; stage: RefObject<HTMLDivElement | null> }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const tip = ref.current;
    const area = stage.current;
    if (!tip || !area) return;
    const bounds = area.getBoundingClientRect();
    const width = tip.offsetWidth;
    const height = tip.offsetHeight;
    const edge = bounds.top + box.y;
    const above = edge - height - TIP_GAP >= 0;
    const centre = bounds.left + box.x + box.w / 2;
    const half = width / 2 + TIP_MARGIN;
    const x = Math.max(half, Math.min(centre, window.innerWidth - half));
    const y = above ? edge : edge + Math.min(box.h, 30);
    tip.style.setProperty("--da-tip-x", `${x}px`);
    tip.style.setProperty("--da-tip-y", `${y}px`);
    tip.style.setProperty("--da-tip-shift", above ? `calc(-100% - ${TIP_GAP}px)` : `${TIP_GAP}px`);
  });
  const node = box.node;
  const kind = isGroupNode(node) ? "group" : node.isDir ? "dir" : "file";
  return (
    <div ref={ref} className="da-tip" role="tooltip">
      <div className="da-tip__name">
        <KindIcon kind={kind} />
        <MachineText text={nodeLabel(node)} />
      </div>
      <MachineText className="da-tip__path" text={node.path} />
      <div>Tamanho: {formatBytes(node.sizeBytes)}</div>
      <div>Proporção: {shown(percentText(node, root))}%</div>
      <div>Itens: {formatCount(node.fileCount)}</div>
    </div>
  );
}

function Swatch({ level }: { level: number }) {
  const ref = useRef<HTMLSpanElement>(null);
  useCssVars(ref, { "--da-swatch": depthColour(level) });
  return <span ref={ref} className="da-swatch" />;
}

function Legend() {
  return (
    <div className="da-legend">
      <span className="da-panel__caption">NÍVEIS DE PROFUNDIDADE:</span>
      {LEGEND_LEVELS.map((level) => (
        <span key={level} className="da-legend__item">
          <Swatch level={level} />
          Nível {shown(level)}
        </span>
      ))}
    </div>
  );
}

export function TreemapPanel(props: TreemapPanelProps) {
  const { root, restoring, chain, focus, selectedId, size, onSize } = props;
  // The box under the pointer stays here: moving over the map redraws nothing else.
  const [hover, setHover] = useState<TreemapBox | null>(null);
  const stage = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const pressed = useRef<DiskItemNode | null>(null);

  const boxes = useMemo(() => (focus ? layoutTreemap(focus, size.width, size.height) : []), [focus, size.width, size.height]);
  // One box per child of the focus node, nested or not: what the keyboard moves between.
  const ownBoxes = useMemo(() => (focus ? layoutTreemap(focus, size.width, size.height, 1) : []), [focus, size.width, size.height]);
  const selectedBox = useMemo(
    () => boxes.find((box) => box.node.id === selectedId) ?? ownBoxes.find((box) => box.node.id === selectedId) ?? null,
    [boxes, ownBoxes, selectedId],
  );

  useLayoutEffect(() => {
    const element = stage.current;
    if (!element || typeof ResizeObserver !== "function") return;
    const take = () => {
      const width = Math.floor(element.clientWidth);
      const height = Math.floor(element.clientHeight);
      if (width > 20 && height > 20) onSize({ width, height });
    };
    take();
    const observer = new ResizeObserver(take);
    observer.observe(element);
    return () => observer.disconnect();
  }, [onSize]);

  // A new layout moves every box: the one under the pointer is found again on the next move.
  useEffect(() => setHover(null), [boxes]);

  // The tooltip is placed in the window: a scroll moves the map from under it.
  useEffect(() => {
    if (!hover) return;
    const hide = () => setHover(null);
    window.addEventListener("scroll", hide, { capture: true, passive: true });
    return () => window.removeEventListener("scroll", hide, { capture: true });
  }, [hover]);

  // Drawn on the next frame, in a task of its own: a new tree is laid out and its rows
  // rendered in one task, its map painted in the next, and a tree replaced before its
  // frame is never painted.
  useEffect(() => {
    const element = canvas.current;
    if (!element || !root) return;
    if (typeof requestAnimationFrame !== "function") {
      drawTreemap(element, boxes, size, root);
      return;
    }
    const frame = requestAnimationFrame(() => drawTreemap(element, boxes, size, root));
    return () => cancelAnimationFrame(frame);
  }, [boxes, size, root]);

  // The keyboard walks the focus node's own boxes: arrows pick one, Enter goes into a folder
  // (or opens an item), Backspace and Escape come back out to the parent.
  const onKeyDown = (event: KeyboardEvent<HTMLCanvasElement>) => {
    if (!focus) return;
    const own = ownBoxes;
    const at = own.findIndex((box) => box.node.id === selectedId);
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
    if (step !== undefined && own.length > 0) {
      event.preventDefault();
      const next = at < 0 ? 0 : Math.min(own.length - 1, Math.max(0, at + step));
      props.onSelect(own[next].node);
      setHover(own[next]);
      return;
    }
    const selected = at >= 0 ? own[at].node : null;
    if (event.key === "Enter" && selected) {
      event.preventDefault();
      if (selected.isDir && selected.children.length > 0) props.onPress(selected);
      else if (!isGroupNode(selected)) props.onOpen(selected);
      return;
    }
    if ((event.key === "Backspace" || event.key === "Escape") && chain.length > 1) {
      event.preventDefault();
      props.onFocusBoth(chain[chain.length - 2]);
      props.onSelect(focus);
      setHover(null);
    }
  };

  const pointAt = (event: MouseEvent<HTMLCanvasElement>) => {
    const bounds = event.currentTarget.getBoundingClientRect();
    return boxAt(boxes, event.clientX - bounds.left, event.clientY - bounds.top);
  };

  return (
    <section className="da-panel da-map card" aria-label="Mapa de ocupação em blocos (Treemap)">
      <div className="da-panel__bar">
        <span className="da-panel__caption">FOCO:</span>
        {root && focus && <LocationButtons chain={chain} onPick={props.onFocusBoth} />}
        {root && focus && focus !== root && (
          <span className="da-panel__tools">
            <button type="button" className="btn btn--ghost da-small" onClick={props.onReset}>
              RESETAR FOCO
            </button>
          </span>
        )}
      </div>
      <div ref={stage} className="da-map__stage">
        {!root && restoring && (
          <div className="da-empty da-map__empty" role="status">
            <div className="da-empty__title">PREPARANDO MAPA DE BLOCOS</div>
            <div className="da-empty__text">Organizando os dados da análise em cache…</div>
          </div>
        )}
        {root && (
          <canvas
            ref={canvas}
            className="da-map__canvas"
            tabIndex={0}
            aria-label="Mapa de blocos: setas escolhem um bloco, Enter entra na pasta, Backspace volta"
            onKeyDown={onKeyDown}
            onBlur={() => setHover(null)}
            onMouseMove={(event) => {
              const box = pointAt(event);
              if (box !== hover) setHover(box);
            }}
            onMouseLeave={() => setHover(null)}
            onClick={(event) => {
              // The second press of a double press belongs to the double press.
              if (event.detail > 1) return;
              const box = pointAt(event);
              pressed.current = box?.node ?? null;
              if (box) props.onPress(box.node);
            }}
            onDoubleClick={() => {
              const node = pressed.current;
              if (node && !isGroupNode(node)) props.onOpen(node);
            }}
          />
        )}
        {root && <BoxMark box={selectedBox} className="da-map__mark da-map__mark--selected" />}
        {root && <BoxMark box={hover} className="da-map__mark da-map__mark--hover" />}
        {root && hover && <Tooltip box={hover} root={root} stage={stage} />}
      </div>
      <Legend />
    </section>
  );
}
