// The page-wide disk-scan store that the disk analyzer shares. It lives as long as
// the page, so a scan keeps running (and its progress keeps arriving) while the
// analyzer view is not shown. The frame starts it once in the main window; the
// view starts it again when shown, which returns the same promise.
import { callCommand, listenEvent } from "../../bridge";
import { createStore } from "../../lib/store";
import type { CachedDiskScan, DiskItemNode, DiskScanProgress, DiskScanState, SystemDrive } from "./diskTypes";

export const DISK_SCAN_PROGRESS_EVENT = "ondra://disk-scan-progress";
export const DEFAULT_DRIVE: SystemDrive = { path: "C:\\", label: "Disco Local (C:)", totalBytes: null, freeBytes: null };
export const SCAN_MAX_DEPTH = 64;

export interface DiskScanStoreState {
  drives: SystemDrive[];
  selectedPath: string;
  scanResult: DiskItemNode | null;
  cachedScan: CachedDiskScan | null;
  isScanning: boolean;
  progress: DiskScanProgress | null;
  isRestoringScan: boolean;
  error: string | null;
}

export const diskScan = createStore<DiskScanStoreState>(() => ({
  drives: [],
  selectedPath: DEFAULT_DRIVE.path,
  scanResult: null,
  cachedScan: null,
  isScanning: false,
  progress: null,
  isRestoringScan: true,
  error: null,
}));

// Set while a scan that this page started runs: its partial trees replace whatever is
// shown, and its end is shown from the command's answer. A scan started by an earlier
// page life only fills an empty view, and its end is read back from the cache.
let ownScan = false;
let ownScanStartedAt = 0;
let ownScanFinal: DiskScanProgress | null = null;
let userPicked = false;
let restore: Promise<void> | null = null;
let subscription: Promise<unknown> | null = null;

/** Paths compare without trailing separators and without letter case. */
export function normalizePath(path: string): string {
  return path.replace(/[\\/]+$/, "").toLowerCase();
}

export function samePath(a: string, b: string): boolean {
  return normalizePath(a) === normalizePath(b);
}

// Live trees arrive faster than a large one can be drawn. While a view draws them, the
// page takes the next one only after the last has been drawn, on the following frame, and
// a tree that waits for its turn is replaced by any newer one: stale trees are dropped
// instead of queueing up behind the drawing.
let treeDrawers = 0;
let awaitingDraw = false;
let pendingTree: DiskItemNode | null = null;
let adoptionScheduled = false;

function nextFrame(run: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => run());
  else setTimeout(run, 16);
}

/**
 * Resolves in a later task of the page. A finished tree (tens of thousands of nodes) costs
 * the page its parse and then its drawing; between the two the page paints and takes
 * input, so no single task holds it for both.
 */
export function nextTask(): Promise<void> {
  if (typeof MessageChannel !== "function") return Promise.resolve();
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

function mayAdopt(): boolean {
  return ownScan || !diskScan.get().scanResult;
}

function scheduleAdoption(): void {
  if (awaitingDraw || adoptionScheduled || !pendingTree) return;
  adoptionScheduled = true;
  nextFrame(() => {
    adoptionScheduled = false;
    const tree = pendingTree;
    pendingTree = null;
    // A scan that ended meanwhile shows its finished tree, never a late live one.
    if (!tree || !diskScan.get().isScanning || !mayAdopt()) return;
    awaitingDraw = treeDrawers > 0;
    diskScan.set({ scanResult: tree });
  });
}

function dropPendingTree(): void {
  pendingTree = null;
}

function adoptTree(tree: DiskItemNode, patch: Partial<DiskScanStoreState>): void {
  if (!mayAdopt()) return;
  if (treeDrawers === 0) {
    patch.scanResult = tree;
    return;
  }
  pendingTree = tree;
  scheduleAdoption();
}

/**
 * A view that draws the scan's tree registers while it is shown and unregisters when it
 * goes. With none, live trees are taken as they come: nothing draws them.
 */
export function registerTreeDrawer(): () => void {
  treeDrawers += 1;
  return () => {
    treeDrawers -= 1;
    if (treeDrawers === 0) awaitingDraw = false;
    scheduleAdoption();
  };
}

/** The drawing view has drawn the tree it was given; the next live tree may come. */
export function treeDrawn(): void {
  awaitingDraw = false;
  scheduleAdoption();
}

export function isFinalProgress(progress: DiskScanProgress): boolean {
  const path = progress.currentPath;
  return path.startsWith("Varredura concluída") || path === "Varredura cancelada";
}

export function handleScanProgress(progress: DiskScanProgress): void {
  const final = isFinalProgress(progress);
  if (final && ownScan) {
    // The answer follows with the whole tree; until then the last live tree stays a live one.
    ownScanFinal = progress;
    diskScan.set({ progress });
    return;
  }
  const patch: Partial<DiskScanStoreState> = { progress, isScanning: !final };
  if (progress.partialResult) adoptTree(progress.partialResult, patch);
  diskScan.set(patch);
  if (final) void reloadDiskScanState();
}

function subscribe(): void {
  if (subscription) return;
  subscription = listenEvent(DISK_SCAN_PROGRESS_EVENT, (event) => handleScanProgress(event.payload)).catch(() => {
    // A later start may try again.
    subscription = null;
  });
}

export async function loadDrives(): Promise<void> {
  let listed: SystemDrive[];
  try {
    listed = await callCommand("get_system_drives");
  } catch {
    diskScan.set({ drives: [DEFAULT_DRIVE], selectedPath: DEFAULT_DRIVE.path });
    return;
  }
  const drives = listed.length > 0 ? listed : [DEFAULT_DRIVE];
  const { scanResult, selectedPath } = diskScan.get();
  const resultDrive = !userPicked && scanResult ? drives.find((drive) => samePath(drive.path, scanResult.path)) : undefined;
  let selected: string;
  if (resultDrive) selected = resultDrive.path;
  else if (drives.some((drive) => samePath(drive.path, selectedPath))) selected = selectedPath;
  else selected = drives[0].path;
  diskScan.set({ drives, selectedPath: selected });
}

/**
 * Reads the back end's scan state and, when no scan runs, the cached last scan.
 * Never rejects; answers whether the state could be read.
 */
export async function reloadDiskScanState(): Promise<boolean> {
  let state: DiskScanState;
  try {
    state = await callCommand("get_disk_scan_state");
  } catch {
    return false;
  }
  const patch: Partial<DiskScanStoreState> = {};
  if (state.error) patch.error = state.error;
  if (state.isScanning) {
    patch.isScanning = true;
    const progress = state.progress;
    if (progress) {
      patch.progress = progress;
      if (progress.partialResult) adoptTree(progress.partialResult, patch);
    }
    diskScan.set(patch);
    return true;
  }
  let cached: CachedDiskScan | null;
  try {
    cached = await callCommand("get_cached_disk_scan");
  } catch {
    return false;
  }
  patch.isScanning = false;
  const stateResult = state.result;
  if (cached) {
    patch.cachedScan = cached;
    patch.scanResult = stateResult ?? cached.result;
  } else if (stateResult) {
    patch.scanResult = stateResult;
  }
  if (patch.scanResult && patch.scanResult !== diskScan.get().scanResult) await nextTask();
  ownScan = false;
  dropPendingTree();
  diskScan.set(patch);
  return true;
}

/** Subscribes to the progress event, loads the drives and restores the last scan, once per page. */
export function startDiskScanStore(): Promise<void> {
  subscribe();
  if (!restore) {
    restore = (async () => {
      void loadDrives();
      try {
        await reloadDiskScanState();
      } finally {
        diskScan.set({ isRestoringScan: false });
      }
    })();
  }
  return restore;
}

export function beginScan(path: string): void {
  ownScan = true;
  ownScanStartedAt = Date.now();
  ownScanFinal = null;
  dropPendingTree();
  diskScan.set({
    isScanning: true,
    error: null,
    scanResult: null,
    progress: { itemsScanned: 0, totalBytesScanned: 0, currentPath: path },
  });
}

export function pickDrive(path: string): void {
  userPicked = true;
  diskScan.set({ selectedPath: path });
}

export function setScanError(error: string | null): void {
  diskScan.set({ error });
}

export function setScanResult(tree: DiskItemNode): void {
  diskScan.set({ scanResult: tree });
}

/**
 * The finished scan as the cache now holds it, from the answer and the final event, so
 * the tree is not fetched again.
 */
function finishedScan(tree: DiskItemNode, final: DiskScanProgress | null): CachedDiskScan {
  const cancelled = final?.currentPath === "Varredura cancelada";
  const completedAtUnixMs = Date.now();
  return {
    result: tree,
    completedAtUnixMs,
    durationMs: Math.max(0, completedAtUnixMs - ownScanStartedAt),
    isPartial: cancelled,
    itemsScanned: final?.itemsScanned ?? 0,
    stopReason: cancelled ? "cancelled" : null,
    treeVersion: 2,
  };
}

/** Runs a whole scan of a path: begins it, waits for the answer and shows the tree it answers. */
export async function runDiskScan(path: string): Promise<void> {
  beginScan(path);
  let tree: DiskItemNode;
  try {
    tree = await callCommand("start_disk_scan", { path, maxDepth: SCAN_MAX_DEPTH });
  } catch (error) {
    setScanError(typeof error === "string" && error ? error : "Falha ao escanear o disco.");
    ownScan = false;
    // A refused start whose state cannot be read back would leave the page waiting
    // for a scan that never began; a running scan's next event sets it again.
    if (!(await reloadDiskScanState())) diskScan.set({ isScanning: false, progress: null });
    return;
  }
  await nextTask();
  ownScan = false;
  dropPendingTree();
  const final = ownScanFinal;
  diskScan.set({
    scanResult: tree,
    cachedScan: finishedScan(tree, final),
    isScanning: false,
    ...(final ? { progress: final } : {}),
  });
}

export async function stopDiskScan(): Promise<void> {
  try {
    await callCommand("cancel_disk_scan");
  } catch {
    // The scan ends through its final event; a failed cancel changes nothing here.
  }
  // This page's own scan ends with its answer; another one is read back.
  if (!ownScan) await reloadDiskScanState();
}

/** Shows a scanned item selected in the file manager. */
export async function openDiskItem(path: string): Promise<void> {
  try {
    await callCommand("open_disk_item", { path, reveal: true });
  } catch (error) {
    setScanError(typeof error === "string" && error ? error : "Não foi possível abrir o item.");
  }
}

/** Forgets everything, as a new page would start. */
export function resetDiskScanStore(): void {
  ownScan = false;
  treeDrawers = 0;
  awaitingDraw = false;
  pendingTree = null;
  adoptionScheduled = false;
  userPicked = false;
  restore = null;
  subscription = null;
  diskScan.reset();
}
