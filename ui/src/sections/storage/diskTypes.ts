// The disk analyzer's records as the back end sends them.
import type { DiskItemNode, SystemDrive, DiskScanProgress, DiskScanState, CachedDiskScan } from "../../contract.generated";

export type { DiskItemNode, SystemDrive, DiskScanProgress, DiskScanState, CachedDiskScan };
