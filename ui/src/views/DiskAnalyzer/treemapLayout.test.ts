import type { DiskItemNode } from "../../sections/storage/diskTypes";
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

// Sizes chosen to be awkward: one giant, a long tail of tiny ones, equal pairs.
const SIZE_SETS: [string, number[]][] = [
  ["a few", [6, 6, 4, 3, 2, 2, 1]],
  ["one giant and a long tail", [10_000, ...Array.from({ length: 39 }, () => 1)]],
  ["forty equal", Array.from({ length: 40 }, () => 7)],
  ["a single child", [42]],
];

describe("treemap layout", () => {
  it.each(SIZE_SETS.flatMap(([name, sizes]) => [[name, sizes, 600, 400] as const, [name, sizes, 300, 700] as const]))(
    "%s in %d×%d: areas follow the sizes, boxes never overlap and stay inside",
    (_name, sizes, width, height) => {
      const root = folder("root", sizes.map((size, i) => leaf(`f${i}`, size)));
      const boxes = layoutTreemap(root, width, height);
      expect(boxes).toHaveLength(sizes.length);
      const total = sizes.reduce((a, b) => a + b, 0);
      for (const box of boxes) {
        expect(box.depth).toBe(1);
        expect(inside(box, width, height)).toBe(true);
        expect(box.w * box.h).toBeCloseTo((box.node.sizeBytes / total) * width * height, 3);
      }
      for (let i = 0; i < boxes.length; i++) {
        for (let j = i + 1; j < boxes.length; j++) expect(overlaps(boxes[i], boxes[j])).toBe(false);
      }
    },
  );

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
