// The quick panel does not scroll: its header, metrics, audio controls, section titles and
// footer always show, and the three lists of variable length (the mixer's applications, the
// quota tiles, the top processes) share the height that is left, in whole rows.
import { useEffect, type RefObject } from "react";

export interface RowList {
  /** Rows the list would show whole. */
  rows: number;
  rowHeight: number;
  gap: number;
  /** Rows it gets before any other list gets more than its own minimum. */
  min: number;
}

/** The height of `rows` rows of a list. */
export function rowsHeight(list: RowList, rows: number): number {
  return rows <= 0 ? 0 : rows * list.rowHeight + (rows - 1) * list.gap;
}

/**
 * Rows for each list within `space` pixels: first every list's minimum, in list order, as
 * far as it fits; then one more row at a time to each list in turn, so the lists give way
 * evenly. A list never gets more rows than it has.
 */
export function allocateRows(space: number, lists: RowList[]): number[] {
  const given = lists.map(() => 0);
  let left = space;
  const grow = (index: number): boolean => {
    const list = lists[index];
    if (given[index] >= list.rows) return false;
    const cost = rowsHeight(list, given[index] + 1) - rowsHeight(list, given[index]);
    if (cost > left) return false;
    left -= cost;
    given[index] += 1;
    return true;
  };
  lists.forEach((list, index) => {
    while (given[index] < Math.min(list.min, list.rows) && grow(index));
  });
  for (let grew = true; grew; ) {
    grew = false;
    for (let index = 0; index < lists.length; index++) grew = grow(index) || grew;
  }
  return given;
}

/** The lists of the panel, in the order in which they get their rows, with their minimums. */
const LISTS = [
  // The mixer is open because the user is working in it: it comes first, and scrolls.
  { selector: ".audio-apps", min: 2, columns: 1, scrolls: true },
  { selector: ".qp-quotas", min: 1, columns: 2, scrolls: false },
  { selector: ".qp-processes", min: 2, columns: 1, scrolls: false },
];

const px = (value: string) => Number.parseFloat(value) || 0;

/** Measures the panel and gives each list its rows: extra rows are hidden, the mixer's scroll. */
export function fitPanel(panel: HTMLElement): void {
  const style = getComputedStyle(panel);
  const inner = panel.clientHeight - px(style.paddingTop) - px(style.paddingBottom);
  const flow = [...panel.children].filter((child): child is HTMLElement => {
    if (!(child instanceof HTMLElement) || child.getClientRects().length === 0) return false;
    const position = getComputedStyle(child).position;
    return position !== "fixed" && position !== "absolute";
  });
  // Natural heights: a section squeezed by the fallback below still counts whole.
  let content = px(style.rowGap) * Math.max(0, flow.length - 1);
  for (const child of flow) content += Math.max(child.offsetHeight, child.scrollHeight);

  const found = LISTS.flatMap((kind) => {
    const element = panel.querySelector<HTMLElement>(kind.selector);
    if (!element || element.getClientRects().length === 0) return [];
    const items = [...element.children].filter((item): item is HTMLElement => item instanceof HTMLElement);
    if (items.length === 0) return [];
    // What the list took in the content measured above, before its hidden rows come back
    // for a moment to be measured.
    const shown = element.offsetHeight;
    for (const item of items) item.hidden = false;
    const listStyle = getComputedStyle(element);
    const list: RowList = {
      rows: Math.ceil(items.length / kind.columns),
      rowHeight: Math.max(...items.map((item) => item.offsetHeight)),
      gap: px(listStyle.rowGap),
      min: kind.min,
    };
    return [{ kind, element, items, list, shown }];
  });
  const fixed = content - found.reduce((sum, entry) => sum + entry.shown, 0);
  const rows = allocateRows(inner - fixed, found.map((entry) => entry.list));
  found.forEach(({ kind, element, items, list }, index) => {
    if (kind.scrolls) {
      element.style.setProperty("--qp-fit-height", `${rowsHeight(list, Math.max(1, rows[index]))}px`);
      return;
    }
    const shown = rows[index] * kind.columns;
    items.forEach((item, at) => {
      item.hidden = at >= shown;
    });
  });
}

/** Keeps the panel fitted while it lives: on every resize and every change of its content. */
export function useFitRows(panel: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const element = panel.current;
    if (!element || typeof ResizeObserver === "undefined" || typeof MutationObserver === "undefined") return;
    let frame = 0;
    const fit = () => {
      frame = 0;
      fitPanel(element);
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(fit);
    };
    const resizes = new ResizeObserver(schedule);
    resizes.observe(element);
    const changes = new MutationObserver(schedule);
    changes.observe(element, { childList: true, subtree: true, characterData: true });
    void document.fonts?.ready.then(schedule);
    schedule();
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      resizes.disconnect();
      changes.disconnect();
    };
  }, [panel]);
}
