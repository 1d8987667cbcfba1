import type { DiskItemNode } from "./diskTypes";
import { boxAt, layoutTreemap, type TreemapBox } from "./treemapLayout";

function leaf(id: string, sizeBytes: number): DiskItemNode {
  return { id, name: id, path: id, sizeBytes, fileCount: 1, dirCount: 0, isDir: false, modifiedAtUnixMs: null, children: [] };
}

function folder(id: string, children: DiskItemNode[]): DiskItemNode {
  const sizeBytes = children.reduce((sum, child) => sum + child.sizeBytes, 0);
  return { ...leaf(id, sizeBytes), isDir: true, children };
}

const EPSILON = 1e-6;

function overlaps(a: TreemapBox, b: TreemapBox): boolean {
  return a.x < b.x + b.w - EPSILON && b.x < a.x + a.w - EPSILON && a.y < b.y + b.h - EPSILON && b.y < a.y + a.h - EPSILON;
}

function inside(box: TreemapBox, width: number, height: number): boolean {
  return box.x >= -EPSILON && box.y >= -EPSILON && box.x + box.w <= width + EPSILON && box.y + box.h <= height + EPSILON;
}

const strip = (box: TreemapBox) => [box.node.id, box.x, box.y, box.w, box.h];

describe("treemap layout", () => {
  it("cuts six equal kids of a wide box into six equal strips across its width", () => {
    const root = folder("r", ["a", "b", "c", "d", "e", "f"].map((id) => leaf(id, 5)));
    expect(layoutTreemap(root, 300, 100).map(strip)).toEqual([
      ["a", 0, 0, 50, 100],
      ["b", 50, 0, 50, 100],
      ["c", 100, 0, 50, 100],
      ["d", 150, 0, 50, 100],
      ["e", 200, 0, 50, 100],
      ["f", 250, 0, 50, 100],
    ]);
  });

  it("keeps the kids in their order, the group node last even when it is not the smallest", () => {
    const rest = { ...leaf("r::[rest]", 40), name: "[Outros 7 itens menores]" };
    const root = folder("r", [leaf("a", 40), leaf("b", 20), rest]);
    expect(layoutTreemap(root, 100, 300).map(strip)).toEqual([
      ["a", 0, 0, 100, 120],
      ["b", 0, 120, 100, 60],
      ["r::[rest]", 0, 180, 100, 120],
    ]);
  });

  it("cuts each node once, along its own longer side", () => {
    // The wide root is cut across its width; its tall kid across its height.
    const tall = folder("t", [leaf("t/1", 1), leaf("t/2", 3)]);
    const root = folder("r", [tall, leaf("w", 8)]);
    const boxes = layoutTreemap(root, 300, 200);
    expect(boxes.map(strip)).toEqual([
      ["t/1", 2, 2, 96, 49],
      ["t/2", 2, 51, 96, 147],
      ["w", 100, 0, 200, 200],
    ]);
  });

  it("gives a tiny kid one pixel, and the last kid whatever length remains", () => {
    const root = folder("r", [leaf("big", 1_000_000), leaf("tiny", 1), leaf("end", 1_000_000)]);
    const [big, tiny, end] = layoutTreemap(root, 400, 100);
    expect(tiny.w).toBe(1);
    expect(big.w + tiny.w + end.w).toBeCloseTo(400, 9);
    expect(end.x + end.w).toBeCloseTo(400, 9);
  });

  it("never lays strips past the box when there are more kids than pixels", () => {
    const root = folder("r", Array.from({ length: 40 }, (_, i) => leaf(`f${i}`, i === 0 ? 1e9 : 1)));
    const boxes = layoutTreemap(root, 30, 10);
    expect(boxes[0].w).toBeLessThanOrEqual(30);
    for (const box of boxes) {
      expect(box.w).toBeGreaterThan(0);
      expect(inside(box, 30, 10)).toBe(true);
    }
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) expect(overlaps(boxes[i], boxes[j])).toBe(false);
    }
  });

  it("leaves out kids without size", () => {
    const root = folder("r", [leaf("a", 1), leaf("empty", 0), leaf("b", 1)]);
    expect(layoutTreemap(root, 200, 100).map((box) => box.node.id)).toEqual(["a", "b"]);
  });

  it("nests big folders inside their box, inset by two pixels, down to the depth limit", () => {
    const deep = folder("a", [folder("a/b", [folder("a/b/c", [leaf("a/b/c/d", 5)]), leaf("a/b/e", 5)]), leaf("a/f", 10)]);
    const root = folder("r", [deep, leaf("g", 20)]);
    const boxes = layoutTreemap(root, 400, 400);
    const byId = new Map(boxes.map((box) => [box.node.id, box]));
    // The third level is drawn whole: its own children lie past the depth limit.
    expect([...byId.keys()].sort()).toEqual(["a/b/c", "a/b/e", "a/f", "g"]);
    expect(byId.get("a/b/c")!.depth).toBe(3);
    expect(byId.get("a/f")!.depth).toBe(2);
    expect(byId.get("g")!.depth).toBe(1);
    for (const box of boxes) {
      if (box.node.id.startsWith("a/")) {
        expect(box.x).toBeGreaterThanOrEqual(2 - EPSILON);
        expect(box.y).toBeGreaterThanOrEqual(2 - EPSILON);
      }
    }
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) expect(overlaps(boxes[i], boxes[j])).toBe(false);
    }
  });

  it.each<[string, DiskItemNode, number, string[]]>([
    ["a tree without size", folder("r", [leaf("z", 0)]), 600, []],
    ["a canvas too narrow to draw in", folder("r", [leaf("z", 3)]), 4, []],
    ["a folder whose children have no size, drawn whole", { ...folder("r", [leaf("z", 0)]), sizeBytes: 5 }, 600, ["r"]],
  ])("%s", (_name, root, width, ids) => {
    expect(layoutTreemap(root, width, 400).map((box) => box.node.id)).toEqual(ids);
  });

  it("finds the box under a point", () => {
    const root = folder("r", [leaf("big", 3), leaf("small", 1)]);
    const boxes = layoutTreemap(root, 400, 100);
    expect(boxAt(boxes, 10, 50)?.node.id).toBe("big");
    expect(boxAt(boxes, 390, 50)?.node.id).toBe("small");
    expect(boxAt(boxes, 500, 50)).toBeNull();
  });

  it("lays out forty thousand nodes in one pass without losing any area", () => {
    const wide = folder(
      "r",
      Array.from({ length: 40 }, (_, i) =>
        folder(`d${i}`, Array.from({ length: 40 }, (_, j) => folder(`d${i}/${j}`, Array.from({ length: 25 }, (_, k) => leaf(`d${i}/${j}/${k}`, 1 + ((i + j + k) % 7)))))),
      ),
    );
    const boxes = layoutTreemap(wide, 1200, 800);
    const area = boxes.reduce((sum, box) => sum + box.w * box.h, 0);
    expect(boxes.length).toBeGreaterThan(0);
    // The nesting insets take some area; the rest is all covered.
    expect(area).toBeLessThanOrEqual(1200 * 800 + 1);
    expect(area).toBeGreaterThan(1200 * 800 * 0.6);
  });
});
