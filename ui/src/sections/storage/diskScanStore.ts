// The page-wide disk-scan store that the disk analyzer shares. The frame starts it
// once in the main window; starting it again returns the same promise.
// The store's contents arrive with the disk analyzer view.
let started: Promise<void> | null = null;

export function startDiskScanStore(): Promise<void> {
  if (!started) started = Promise.resolve();
  return started;
}
