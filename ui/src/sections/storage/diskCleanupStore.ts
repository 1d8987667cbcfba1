// The state of the cleanup tool and what changes it: the last measurement, the categories
// checked, the run of a cleaning and its confirmation. The tool starts it when it is shown and
// drops it when the section is left, so an answer that arrives after that is ignored.
import { callCommand } from "../../bridge";
import { createStore } from "../../lib/store";
import type { CleanupCategory, CleanupReport, CleanupResult } from "./DiskCleanup";

export interface DiskCleanupState {
  report: CleanupReport | null;
  selected: ReadonlySet<string>;
  analysing: boolean;
  cleaning: boolean;
  confirming: boolean;
  error: string;
  result: CleanupResult | null;
}

export const diskCleanup = createStore<DiskCleanupState>(() => ({
  report: null,
  selected: new Set(),
  analysing: false,
  cleaning: false,
  confirming: false,
  error: "",
  result: null,
}));

// Each time the tool is shown is one generation; answers of an earlier one are dropped.
let generation = 0;

function stillShown(asked: number): boolean {
  return asked === generation;
}

function failureText(error: unknown): string {
  return typeof error === "string" ? error : String(error);
}

/** What a fresh measurement checks: the recommended categories that have something to free. */
function preselected(report: CleanupReport): Set<string> {
  return new Set(report.categories.filter((c) => c.recommended && c.availableBytes > 0).map((c) => c.id));
}

export function enterDiskCleanup(): void {
  generation += 1;
}

export function leaveDiskCleanup(): void {
  generation += 1;
  diskCleanup.reset();
}

export function selectedBytes({ report, selected }: DiskCleanupState): number {
  return report ? report.categories.filter((c) => selected.has(c.id)).reduce((sum, c) => sum + c.availableBytes, 0) : 0;
}

export async function analyseCleanup(): Promise<void> {
  const asked = generation;
  diskCleanup.set({ analysing: true, error: "", result: null });
  try {
    const report = await callCommand("analyze_disk_cleanup");
    if (stillShown(asked)) diskCleanup.set({ report, selected: preselected(report) });
  } catch (failure) {
    if (stillShown(asked)) diskCleanup.set({ error: failureText(failure) });
  } finally {
    if (stillShown(asked)) diskCleanup.set({ analysing: false });
  }
}

/** Cleans the checked categories, then measures again so the cards show what is left. */
export async function cleanSelected(): Promise<void> {
  const asked = generation;
  diskCleanup.set({ confirming: false, cleaning: true, error: "" });
  try {
    const result = await callCommand("clean_disk_categories", { categoryIds: [...diskCleanup.get().selected] });
    if (stillShown(asked)) diskCleanup.set({ result });
    const report = await callCommand("analyze_disk_cleanup");
    if (stillShown(asked)) diskCleanup.set({ report, selected: new Set() });
  } catch (failure) {
    if (stillShown(asked)) diskCleanup.set({ error: failureText(failure) });
  } finally {
    if (stillShown(asked)) diskCleanup.set({ cleaning: false });
  }
}

/** A category with nothing to free cannot be checked. */
export function toggleCategory(category: CleanupCategory): void {
  if (!(category.availableBytes > 0)) return;
  diskCleanup.set(({ selected }) => {
    const next = new Set(selected);
    if (next.has(category.id)) next.delete(category.id);
    else next.add(category.id);
    return { selected: next };
  });
}

export function setConfirming(confirming: boolean): void {
  diskCleanup.set({ confirming });
}
