import type { ProcessGroup } from "../../contract.generated";

export type { ProcessGroup };

/** Rows shown by a process table. */
export const PROCESS_ROW_LIMIT = 25;

export type SortKey = "memory" | "cpu" | "gpu";
export type SortDirection = "desc" | "asc";
export interface ActivitySort {
  key: SortKey;
  direction: SortDirection;
}

/** Clicking the active key flips its direction; another key starts descending. */
export function nextSort(current: ActivitySort, key: SortKey): ActivitySort {
  if (current.key === key) return { key, direction: current.direction === "desc" ? "asc" : "desc" };
  return { key, direction: "desc" };
}

/** A figure the back end sends as null when it could not measure it. */
function finite(value: number | null): number | null {
  return value !== null && Number.isFinite(value) ? value : null;
}

function sortValue(group: ProcessGroup, key: SortKey): number | null {
  if (key === "memory") return finite(group.memoryMb);
  if (key === "cpu") return finite(group.cpuPercent);
  return finite(group.gpuPercent);
}

function byMemoryDesc(a: ProcessGroup, b: ProcessGroup): number {
  const ma = finite(a.memoryMb);
  const mb = finite(b.memoryMb);
  if (ma === mb) return 0;
  if (ma === null) return 1;
  if (mb === null) return -1;
  return mb - ma;
}

/**
 * The activity order: groups without a value for the key always come last;
 * ties and missing values fall back to memory, largest first.
 */
export function sortGroups(groups: readonly ProcessGroup[], sort: ActivitySort): ProcessGroup[] {
  const sign = sort.direction === "desc" ? -1 : 1;
  return [...groups].sort((a, b) => {
    const va = sortValue(a, sort.key);
    const vb = sortValue(b, sort.key);
    if (va === null && vb === null) return byMemoryDesc(a, b);
    if (va === null) return 1;
    if (vb === null) return -1;
    if (va === vb) return byMemoryDesc(a, b);
    return sign * (va - vb);
  });
}

/** Whether any group carries a graphics figure (the drivers expose engine counters). */
export function hasGpuFigures(groups: readonly ProcessGroup[]): boolean {
  return groups.some((group) => finite(group.gpuPercent) !== null);
}

/** The name a person reads: the file description, else the process name. */
export function mainName(group: ProcessGroup): string {
  return group.displayName ? group.displayName : group.name;
}

/** The WSL virtual machine is shut down as a whole rather than killed. */
export function isWslVm(group: Pick<ProcessGroup, "name">): boolean {
  return group.name.replace(/\.exe$/i, "").toLowerCase() === "vmmemwsl";
}

/** The program's own group can never be ended from its own window. */
export function isOwnGroup(group: Pick<ProcessGroup, "name">): boolean {
  return group.name.toLowerCase().startsWith("ondra");
}

export function processCount(group: ProcessGroup): number {
  return group.processCount;
}

/** The smaller line under a group's name. */
export function groupDetail(group: ProcessGroup): string {
  const parts = [group.name, group.publisher].filter((part): part is string => Boolean(part));
  const base = parts.length > 0 ? parts.join(" · ") : `PID ${group.id}`;
  const count = processCount(group);
  return count > 1 ? `${base} · ${count} processos` : base;
}

export function groupTooltip(group: ProcessGroup): string {
  return [mainName(group), group.name, group.publisher].filter((part): part is string => Boolean(part)).join(" · ");
}
