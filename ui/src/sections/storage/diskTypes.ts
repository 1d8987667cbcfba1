// The disk analyzer's records as the back end sends them.
import { isObject } from "../../lib/guards";

export interface DiskItemNode {
  id: string;
  name: string;
  path: string;
  sizeBytes: number;
  fileCount: number;
  dirCount: number;
  isDir: boolean;
  modifiedAtUnixMs: number | null;
  children: DiskItemNode[];
}

export interface SystemDrive {
  path: string;
  label: string;
  totalBytes: number | null;
  freeBytes: number | null;
}

export interface DiskScanProgress {
  itemsScanned: number;
  totalBytesScanned: number;
  currentPath: string;
  partialResult?: DiskItemNode;
}

export interface DiskScanState {
  isScanning: boolean;
  progress: DiskScanProgress | null;
  result: DiskItemNode | null;
  error: string | null;
}

export interface CachedDiskScan {
  result: DiskItemNode;
  completedAtUnixMs: number;
  durationMs: number;
  isPartial: boolean;
  itemsScanned: number;
  stopReason: string | null;
  treeVersion: number;
}

/** Enough of a node to draw it: the page reads these keys and nothing else. */
export function isDiskNode(value: unknown): value is DiskItemNode {
  return isObject(value) && typeof value.id === "string" && typeof value.path === "string" && Array.isArray(value.children);
}
