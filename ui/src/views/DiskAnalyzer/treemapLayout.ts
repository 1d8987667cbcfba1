// The treemap's boxes for one tree, focus and canvas size: a squarified layout, so
// boxes stay close to square and every area is proportional to its size. It is
// computed once per tree, focus and size; drawing and pointer look-ups reuse it.
import type { DiskItemNode } from "../../sections/storage/diskTypes";

export interface TreemapBox {
  node: DiskItemNode;
  x: number;
  y: number;
  w: number;
  h: number;
  depth: number;
}

export const TREEMAP_MAX_DEPTH = 3;
export const TREEMAP_COLOURS = ["#283530", "#34463f", "#41584f", "#4d695e", "#5a7b6e", "#688d7f", "#77a090", "#dda76d"];

const MIN_SIDE = 4;
const NEST_MIN_SIDE = 30;
const NEST_INSET = 2;

export function depthColour(depth: number): string {
  return TREEMAP_COLOURS[((depth % TREEMAP_COLOURS.length) + TREEMAP_COLOURS.length) % TREEMAP_COLOURS.length];
}

interface Item {
  node: DiskItemNode;
  area: number;
}

type Place = (node: DiskItemNode, x: number, y: number, w: number, h: number) => void;

// The worst aspect ratio of a row of areas laid along a side of the given length.
function worstRatio(sum: number, min: number, max: number, side: number): number {
  const side2 = side * side;
  const sum2 = sum * sum;
  return Math.max((side2 * max) / sum2, sum2 / (side2 * min));
}

/** Lays the items (largest first) into the rectangle, row by row along its shorter side. */
function squarify(items: Item[], x: number, y: number, w: number, h: number, place: Place): void {
  let i = 0;
  while (i < items.length) {
    const side = Math.min(w, h);
    if (side <= 0) return;
    let sum = 0;
    let min = Infinity;
    let max = 0;
    let worst = Infinity;
    let j = i;
    while (j < items.length) {
      const area = items[j].area;
      const nextSum = sum + area;
      const nextMin = Math.min(min, area);
      const nextMax = Math.max(max, area);
      const ratio = worstRatio(nextSum, nextMin, nextMax, side);
      if (j > i && ratio > worst) break;
      sum = nextSum;
      min = nextMin;
      max = nextMax;
      worst = ratio;
      j++;
    }
    const last = j >= items.length;
    if (w >= h) {
      // A column on the left; the last row takes whatever width is left.
      const width = last ? w : Math.min(w, sum / h);
      let cy = y;
      for (let k = i; k < j; k++) {
        const height = k === j - 1 ? y + h - cy : (items[k].area / sum) * h;
        place(items[k].node, x, cy, width, height);
        cy += height;
      }
      x += width;
      w -= width;
    } else {
      const height = last ? h : Math.min(h, sum / w);
      let cx = x;
      for (let k = i; k < j; k++) {
        const width = k === j - 1 ? x + w - cx : (items[k].area / sum) * w;
        place(items[k].node, cx, y, width, height);
        cx += width;
      }
      y += height;
      h -= height;
    }
    i = j;
  }
}

function layoutNode(node: DiskItemNode, x: number, y: number, w: number, h: number, depth: number, maxDepth: number, out: TreemapBox[]): void {
  if (w <= MIN_SIDE || h <= MIN_SIDE) return;
  const kids = node.children.filter((child) => child.sizeBytes > 0);
  const total = kids.reduce((sum, child) => sum + child.sizeBytes, 0);
  if (kids.length === 0 || depth >= maxDepth || total <= 0) {
    out.push({ node, x, y, w, h, depth });
    return;
  }
  kids.sort((a, b) => b.sizeBytes - a.sizeBytes);
  const scale = (w * h) / total;
  const items = kids.map((child) => ({ node: child, area: child.sizeBytes * scale }));
  squarify(items, x, y, w, h, (kid, kx, ky, kw, kh) => {
    if (kid.isDir && kid.children.length > 0 && depth + 1 < maxDepth && kw > NEST_MIN_SIDE && kh > NEST_MIN_SIDE) {
      layoutNode(
        kid,
        kx + NEST_INSET,
        ky + NEST_INSET,
        Math.max(0, kw - 2 * NEST_INSET),
        Math.max(0, kh - 2 * NEST_INSET),
        depth + 1,
        maxDepth,
        out,
      );
    } else {
      out.push({ node: kid, x: kx, y: ky, w: kw, h: kh, depth: depth + 1 });
    }
  });
}

/** The boxes to draw for a node in a canvas of the given size; none when it has no size. */
export function layoutTreemap(node: DiskItemNode, width: number, height: number, maxDepth = TREEMAP_MAX_DEPTH): TreemapBox[] {
  const out: TreemapBox[] = [];
  if (node.sizeBytes > 0) layoutNode(node, 0, 0, width, height, 0, maxDepth, out);
  return out;
}

/** The box under a point: boxes never overlap, so the first hit is the one. */
export function boxAt(boxes: TreemapBox[], x: number, y: number): TreemapBox | null {
  for (let i = boxes.length - 1; i >= 0; i--) {
    const box = boxes[i];
    if (x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h) return box;
  }
  return null;
}
