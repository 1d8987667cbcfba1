import { vi } from "vitest";
import * as fake from "../../test/fakeBridge";
import {
  DISK_SCAN_PROGRESS_EVENT,
  diskScan,
  loadDrives,
  pickDrive,
  registerTreeDrawer,
  resetDiskScanStore,
  runDiskScan,
  startDiskScanStore,
  stopDiskScan,
  treeDrawn,
} from "./diskScanStore";
import type { DiskItemNode } from "./diskTypes";

vi.mock("../../bridge", () => import("../../test/fakeBridge"));

function node(path: string, sizeBytes: number, children: DiskItemNode[] = []): DiskItemNode {
  return {
    id: path,
    name: path.split("/").pop() || path,
    path,
    sizeBytes,
    fileCount: 1,
    dirCount: children.length > 0 ? 1 : 0,
    isDir: children.length > 0,
    modifiedAtUnixMs: null,
    children,
  };
}

const cachedTree = node("/dados", 10, [node("/dados/antigo.bin", 10)]);
const cached = { result: cachedTree, completedAtUnixMs: 1, durationMs: 5, isPartial: false, itemsScanned: 2, stopReason: null, treeVersion: 2 };
const idle = { isScanning: false, progress: null, result: null, error: null };

async function settle() {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  await new Promise((done) => setTimeout(done, 0));
}

beforeEach(() => {
  resetDiskScanStore();
  fake.resetBridge({
    get_system_drives: () => [{ path: "/", label: "Raiz (/)", totalBytes: 100, freeBytes: 40 }],
    get_disk_scan_state: () => idle,
    get_cached_disk_scan: () => cached,
  });
});

describe("disk-scan store", () => {
  it("restores the cached scan once and selects the first drive when there is no C:\\", async () => {
    const first = startDiskScanStore();
    expect(startDiskScanStore()).toBe(first);
    await first;
    await settle();
    const state = diskScan.get();
    expect(state.isRestoringScan).toBe(false);
    expect(state.scanResult).toBe(cachedTree);
    expect(state.cachedScan).toEqual(cached);
    expect(state.selectedPath).toBe("/");
    expect(fake.namesCalled().filter((name) => name === "get_disk_scan_state")).toHaveLength(1);
  });

  it.each([
    ["a failed drive list", () => Promise.reject("falhou"), "C:\\", "Disco Local (C:)"],
    ["an empty drive list", () => [], "C:\\", "Disco Local (C:)"],
  ])("falls back to C:\\ on %s", async (_case, answer, path, label) => {
    fake.handlers.set("get_system_drives", answer);
    diskScan.set({ selectedPath: "/outro" });
    await loadDrives();
    expect(diskScan.get().drives).toEqual([{ path, label, totalBytes: null, freeBytes: null }]);
    expect(diskScan.get().selectedPath).toBe(path);
  });

  it("follows the shown scan's drive until the user picks one", async () => {
    fake.handlers.set("get_system_drives", () => [
      { path: "C:\\", label: "C", totalBytes: 1, freeBytes: 1 },
      { path: "D:\\", label: "D", totalBytes: 1, freeBytes: 1 },
    ]);
    diskScan.set({ scanResult: node("d:", 1) });
    await loadDrives();
    expect(diskScan.get().selectedPath).toBe("D:\\");
    pickDrive("C:\\");
    await loadDrives();
    expect(diskScan.get().selectedPath).toBe("C:\\");
  });

  it("shows progress, adopts partial trees of its own scan, and takes the final state", async () => {
    await startDiskScanStore();
    const partial = node("/alvo", 5, [node("/alvo/a", 5)]);
    const finished = node("/alvo", 9, [node("/alvo/a", 5), node("/alvo/b", 4)]);
    let answer!: (tree: DiskItemNode) => void;
    fake.handlers.set("start_disk_scan", () => new Promise((done) => (answer = done)));
    fake.handlers.set("get_disk_scan_state", () => ({ ...idle, isScanning: true, progress: { itemsScanned: 3, totalBytesScanned: 5, currentPath: "/alvo/a" } }));

    const scan = runDiskScan("/alvo");
    expect(diskScan.get()).toMatchObject({ isScanning: true, scanResult: null, error: null });
    expect(diskScan.get().progress).toEqual({ itemsScanned: 0, totalBytesScanned: 0, currentPath: "/alvo" });
    expect(fake.calls.at(-1)).toEqual({ name: "start_disk_scan", args: { path: "/alvo", maxDepth: 64 } });

    fake.emit(DISK_SCAN_PROGRESS_EVENT, { itemsScanned: 64, totalBytesScanned: 5, currentPath: "/alvo", partialResult: partial });
    expect(diskScan.get()).toMatchObject({ isScanning: true, scanResult: partial });
    fake.emit(DISK_SCAN_PROGRESS_EVENT, { itemsScanned: 128, totalBytesScanned: 5, currentPath: "/alvo/a/x" });
    expect(diskScan.get().scanResult).toBe(partial);
    expect(diskScan.get().progress?.itemsScanned).toBe(128);

    // The final event carries no tree: the last live tree stays a live one until the
    // answer brings the whole tree, which is shown once and not fetched again.
    const fetchesBefore = fake.calls.length;
    fake.emit(DISK_SCAN_PROGRESS_EVENT, { itemsScanned: 130, totalBytesScanned: 9, currentPath: "Varredura concluída" });
    await settle();
    expect(diskScan.get()).toMatchObject({ isScanning: true, scanResult: partial });
    expect(diskScan.get().progress?.currentPath).toBe("Varredura concluída");

    answer(finished);
    // The task that brought the answer only takes it; the tree is shown in the next one.
    for (let i = 0; i < 10; i++) await Promise.resolve();
    expect(diskScan.get()).toMatchObject({ isScanning: true, scanResult: partial });
    await scan;
    expect(diskScan.get()).toMatchObject({ isScanning: false, scanResult: finished, error: null });
    expect(diskScan.get().cachedScan).toMatchObject({ result: finished, isPartial: false, itemsScanned: 130, stopReason: null });
    expect(fake.calls.slice(fetchesBefore)).toEqual([]);
  });

  it("shows a cancelled scan of its own as partial, from the answer", async () => {
    await startDiskScanStore();
    let answer!: (tree: DiskItemNode) => void;
    fake.handlers.set("start_disk_scan", () => new Promise((done) => (answer = done)));
    fake.handlers.set("cancel_disk_scan", () => true);
    const scan = runDiskScan("/alvo");
    await stopDiskScan();
    const fetchesBefore = fake.calls.length;
    fake.emit(DISK_SCAN_PROGRESS_EVENT, { itemsScanned: 7, totalBytesScanned: 3, currentPath: "Varredura cancelada" });
    const partial = node("/alvo", 3, [node("/alvo/a", 3)]);
    answer(partial);
    await scan;
    expect(diskScan.get()).toMatchObject({ isScanning: false, scanResult: partial });
    expect(diskScan.get().cachedScan).toMatchObject({ isPartial: true, stopReason: "cancelled", itemsScanned: 7 });
    expect(fake.calls.slice(fetchesBefore)).toEqual([]);
  });

  it.each([
    ["Varredura concluída", false],
    ["Varredura cancelada", false],
    ["/alvo/Varredura concluída", true],
    ["Varredura cancelada pelo sistema", true],
  ])("after the event %j, scanning is %s", async (currentPath, scanning) => {
    await startDiskScanStore();
    diskScan.set({ isScanning: true });
    fake.emit(DISK_SCAN_PROGRESS_EVENT, { itemsScanned: 1, totalBytesScanned: 0, currentPath });
    expect(diskScan.get().isScanning).toBe(scanning);
  });

  it("while a view draws, takes a live tree only after the last was drawn and drops stale ones", async () => {
    await startDiskScanStore();
    let answer!: (tree: DiskItemNode) => void;
    fake.handlers.set("start_disk_scan", () => new Promise((done) => (answer = done)));
    const unregister = registerTreeDrawer();
    const scan = runDiskScan("/alvo");
    const live = (n: number) => node("/alvo", n, [node(`/alvo/${n}`, n)]);
    const send = (n: number) =>
      fake.emit(DISK_SCAN_PROGRESS_EVENT, { itemsScanned: n, totalBytesScanned: n, currentPath: "/alvo", partialResult: live(n) });
    const frame = () => new Promise((done) => requestAnimationFrame(() => done(null)));

    send(1);
    send(2);
    expect(diskScan.get().scanResult).toBeNull();
    expect(diskScan.get().progress?.itemsScanned).toBe(2);
    await frame();
    expect(diskScan.get().scanResult).toEqual(live(2));

    // Not drawn yet: newer trees wait, and only the newest of them is kept.
    send(3);
    send(4);
    await frame();
    await frame();
    expect(diskScan.get().scanResult).toEqual(live(2));
    treeDrawn();
    await frame();
    expect(diskScan.get().scanResult).toEqual(live(4));

    // A tree still waiting when the answer comes is never shown over the finished one.
    treeDrawn();
    send(5);
    const finished = node("/alvo", 9, [node("/alvo/a", 9)]);
    answer(finished);
    await scan;
    await frame();
    expect(diskScan.get().scanResult).toBe(finished);
    unregister();
  });

  it("keeps a shown result when another page life's scan sends partial trees", async () => {
    await startDiskScanStore();
    fake.emit(DISK_SCAN_PROGRESS_EVENT, { itemsScanned: 1, totalBytesScanned: 1, currentPath: "/x", partialResult: node("/x", 1) });
    expect(diskScan.get()).toMatchObject({ isScanning: true, scanResult: cachedTree });
  });

  it.each([
    ["the back end's text", () => Promise.reject("Uma varredura já está em andamento."), "Uma varredura já está em andamento."],
    ["a fixed text when the failure has none", () => Promise.reject(new Error("x")), "Falha ao escanear o disco."],
  ])("a refused start shows %s and restores the last state", async (_case, start, text) => {
    await startDiskScanStore();
    fake.handlers.set("start_disk_scan", start);
    await runDiskScan("/");
    expect(diskScan.get()).toMatchObject({ error: text, isScanning: false, scanResult: cachedTree });
  });

  it("does not stay scanning when neither the start nor the state answers", async () => {
    fake.resetBridge({});
    await startDiskScanStore();
    await runDiskScan("C:\\");
    expect(diskScan.get()).toMatchObject({ isScanning: false, error: "Comando ainda não disponível nesta versão: start_disk_scan" });
  });
});
