// The treemap's boxes for one tree, focus and canvas size: every node is cut once, in
// strips along its longer side, one strip per kid in the kids' own order, each as long
// as its share of what is left. It is computed once per tree, focus and size; drawing
// and pointer look-ups reuse it.
import type { DiskItemNode } from "./diskTypes";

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

function layoutNode(node: DiskItemNode, x: number, y: number, w: number, h: number, depth: number, maxDepth: number, out: TreemapBox[]): void {
  if (w <= MIN_SIDE || h <= MIN_SIDE) return;
  const kids = node.children.filter((child) => child.sizeBytes > 0);
  let unplaced = kids.reduce((sum, child) => sum + child.sizeBytes, 0);
  if (kids.length === 0 || depth >= maxDepth || unplaced <= 0) {
    out.push({ node, x, y, w, h, depth });
    return;
  }
  // One cut direction per node, along its longer side; the kids keep the walk's order, so
  // the group node that closes a folder's list is always its last strip.
  const across = w >= h;
  let remaining = across ? w : h;
  let at = across ? x : y;
  kids.forEach((kid, i) => {
    const last = i === kids.length - 1;
    // Every kid gets at least a pixel, but never more than is left: a long tail of tiny
    // kids in a short side must not push the strips past the node's own box.
    const length = last ? remaining : Math.min(remaining, Math.max(1, (kid.sizeBytes / unplaced) * remaining));
    unplaced -= kid.sizeBytes;
    remaining -= length;
    const kx = across ? at : x;
    const ky = across ? y : at;
    const kw = across ? length : w;
    const kh = across ? h : length;
    at += length;
    if (kw <= 0 || kh <= 0) return;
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
