import type { DiskItemNode } from "./diskTypes";
import {
  cacheAge,
  driveCapacity,
  driveOf,
  expandedBelow,
  extensionBadge,
  formatPercent,
  largestFiles,
  scanDuration,
  visibleRows,
  type TypeFilter,
} from "./treeModel";

function file(path: string, sizeBytes: number): DiskItemNode {
  const name = path.split("/").pop()!;
  return { id: path, name, path, sizeBytes, fileCount: 1, dirCount: 0, isDir: false, modifiedAtUnixMs: null, children: [] };
}

function dir(path: string, children: DiskItemNode[]): DiskItemNode {
  const name = path.split("/").pop() || path;
  const sizeBytes = children.reduce((sum, child) => sum + child.sizeBytes, 0);
  return { id: path, name, path, sizeBytes, fileCount: children.length, dirCount: 1, isDir: true, modifiedAtUnixMs: null, children };
}

const group: DiskItemNode = { ...file("/raiz/docs", 3), id: "/raiz/docs::[rest]", name: "[Outros 2 itens menores]", path: "/raiz/docs" };
const tree = dir("/raiz", [
  dir("/raiz/docs", [file("/raiz/docs/Relatorio.PDF", 40), file("/raiz/docs/nota.txt", 5), group]),
  dir("/raiz/fotos", [file("/raiz/fotos/praia.jpg", 30)]),
  file("/raiz/leia-me", 2),
]);

describe("tree rows", () => {
  const all = new Set(["/raiz", "/raiz/docs", "/raiz/fotos"]);
  const everything = ["/raiz", "/raiz/docs", "/raiz/docs/Relatorio.PDF", "/raiz/docs/nota.txt", "/raiz/docs::[rest]", "/raiz/fotos", "/raiz/fotos/praia.jpg", "/raiz/leia-me"];
  it.each<[string, TypeFilter, string, string[]]>([
    ["everything expanded", "all", "", everything],
    ["folders only", "dirs", "", ["/raiz", "/raiz/docs", "/raiz/fotos"]],
    ["a search in any case that the focus path holds", "all", "RAIZ", everything],
    ["a search below the focus shows each match with its ancestors", "all", "praia", ["/raiz", "/raiz/fotos", "/raiz/fotos/praia.jpg"]],
    ["a search that matches a folder and files below others", "all", "o", ["/raiz", "/raiz/docs", "/raiz/docs/Relatorio.PDF", "/raiz/docs/nota.txt", "/raiz/docs::[rest]", "/raiz/fotos", "/raiz/fotos/praia.jpg"]],
    ["a search with folders only leaves out the matching files", "dirs", "nota", []],
    ["a search without a match shows nothing", "all", "python", []],
  ])("%s", (_case, filter, search, ids) => {
    expect(visibleRows(tree, all, filter, search).map((row) => row.node.id)).toEqual(ids);
  });

  it("opens collapsed ancestors of a match, but not the match itself", () => {
    expect(visibleRows(tree, new Set(), "all", "fotos").map((row) => row.node.id)).toEqual(["/raiz", "/raiz/fotos"]);
    expect(visibleRows(tree, new Set(), "all", "praia").map((row) => row.node.id)).toEqual(["/raiz", "/raiz/fotos", "/raiz/fotos/praia.jpg"]);
  });

  it("indents by level and shows collapsed folders without their children", () => {
    const rows = visibleRows(tree, new Set(["/raiz"]), "all", "");
    expect(rows.map((row) => [row.node.name, row.level])).toEqual([
      ["raiz", 0],
      ["docs", 1],
      ["fotos", 1],
      ["leia-me", 1],
    ]);
  });

  it("expands the focus and everything below it, and nothing above it", () => {
    const docs = tree.children[0];
    expect([...expandedBelow(docs)].sort()).toEqual(["/raiz/docs", "/raiz/docs/Relatorio.PDF", "/raiz/docs/nota.txt", "/raiz/docs::[rest]"].sort());
  });
});

describe("largest files", () => {
  it("ranks real files under the focus, leaving out folders and group nodes", () => {
    expect(largestFiles(tree, "").map((node) => node.name)).toEqual(["Relatorio.PDF", "praia.jpg", "nota.txt", "leia-me"]);
    expect(largestFiles(tree.children[0], "").map((node) => node.name)).toEqual(["Relatorio.PDF", "nota.txt"]);
    expect(largestFiles(tree, "JPG").map((node) => node.name)).toEqual(["praia.jpg"]);
  });

  it("keeps the hundred largest before the search is applied", () => {
    const many = dir("/m", Array.from({ length: 150 }, (_, i) => file(`/m/f${i}.bin`, i + 1)));
    const list = largestFiles(many, "");
    expect(list).toHaveLength(100);
    expect(list[0].sizeBytes).toBe(150);
    expect(list[99].sizeBytes).toBe(51);
    expect(largestFiles(many, "f1.bin")).toEqual([]);
  });
});

describe("texts", () => {
  const now = Date.UTC(2024, 2, 15, 12);
  it.each([
    [now - 90_000, "há 1 min"],
    [now - 30_000, "agora mesmo"],
    [now + 60_000, "agora mesmo"],
    [now - 59 * 60_000, "há 59 min"],
    [now - 3 * 3_600_000, "há 3 h"],
    [now - 26 * 3_600_000, "há 1 dia"],
    [now - 50 * 3_600_000, "há 2 dias"],
    [0, "data indisponível"],
    [Number.NaN, "data indisponível"],
  ])("a scan completed at %d reads %s", (completed, text) => {
    expect(cacheAge(completed, now)).toBe(text);
  });

  it.each([
    [61_500, "1 min 2s"],
    [999, "menos de 1 s"],
    [1_499, "1 s"],
    [59_400, "59 s"],
    [-1, "duração indisponível"],
    [Number.POSITIVE_INFINITY, "duração indisponível"],
  ])("a duration of %d ms reads %s", (ms, text) => {
    expect(scanDuration(ms)).toBe(text);
  });

  it.each([
    [0.05, "< 0,1%"],
    [0.1, "0,1%"],
    [15.25, "15,3%"],
    [100, "100,0%"],
  ])("percent %d reads %s", (percent, text) => {
    expect(formatPercent(percent)).toBe(text);
  });

  it.each([
    ["/a/Relatorio.PDF", "PDF"],
    ["/a/arquivo.tar.gz", "GZ"],
    ["/a/.bashrc", null],
    ["/a/ponto.", null],
    ["C:\\Users\\x\\foto.jpeg", "JPEG"],
    ["/a/sem-extensao", null],
  ])("the badge of %s is %s", (path, badge) => {
    expect(extensionBadge(file(path, 1))).toBe(badge);
  });

  it("gives group nodes and folders no badge", () => {
    expect(extensionBadge({ ...group, path: "/raiz/docs.d" })).toBeNull();
    expect(extensionBadge(dir("/raiz/pasta.d", []))).toBeNull();
  });
});

describe("capacity of the selected drive", () => {
  const drives = [
    { path: "C:\\", label: "C", totalBytes: 1000, freeBytes: 100 },
    { path: "/", label: "raiz", totalBytes: 200, freeBytes: 20 },
    { path: "E:\\", label: "E", totalBytes: null, freeBytes: null },
  ];
  it.each([
    ["C:\\", 1, 2, { used: 1024 ** 3, total: 2 * 1024 ** 3, free: 1024 ** 3, percent: 50, level: "normal" }],
    ["c:\\Users\\x", null, null, { used: 900, total: 1000, free: 100, percent: 90, level: "warning" }],
    ["/", 1, 2, { used: 180, total: 200, free: 20, percent: 90, level: "warning" }],
    ["E:\\", null, null, { used: null, total: null, free: null, percent: null, level: "unknown" }],
  ])("%s", (path, usedGb, totalGb, expected) => {
    expect(driveCapacity(drives, path, usedGb, totalGb)).toMatchObject(expected);
  });

  it.each([
    ["/home/ana", "/"],
    ["/", "/"],
    ["/media/pendrive/fotos", "/media/pendrive"],
    ["/media/pendrive", "/media/pendrive"],
    ["/media/pendrive2", "/"],
    ["C:\\Users\\x", "C:\\"],
    ["D:\\x", undefined],
  ])("a path %s lies on the drive %s", (path, drive) => {
    const mounts = [drives[0], drives[1], { path: "/media/pendrive/", label: "pendrive", totalBytes: 8, freeBytes: 4 }];
    expect(driveOf(mounts, path)?.path.replace(/(.)\/$/, "$1")).toBe(drive);
  });

  it("is critical from 95 percent and absent for a path on no drive", () => {
    expect(driveCapacity([{ path: "D:\\", label: "D", totalBytes: 100, freeBytes: 5 }], "D:\\", null, null)?.level).toBe("critical");
    expect(driveCapacity(drives, "D:\\x", null, null)).toBeNull();
    expect(driveCapacity(drives, "/home", null, null)?.drive.path).toBe("/");
  });
});
