// The disk analyzer's records as the back end sends them.
import { isObject } from "../../lib/guards";
import type { DiskItemNode, SystemDrive, DiskScanProgress, DiskScanState, CachedDiskScan } from "../../contract.generated";

export type { DiskItemNode, SystemDrive, DiskScanProgress, DiskScanState, CachedDiskScan };

/** Enough of a node to draw it: the page reads these keys and nothing else. */
export function isDiskNode(value: unknown): value is DiskItemNode {
  return isObject(value) && typeof value.id === "string" && typeof value.path === "string" && Array.isArray(value.children);
}
