import { filterKey } from "../../lib/machineText";
// What the analyzer shows of a scanned tree: lookups, the visible rows of the tree
// panel, the largest files, percentages, badges and the strip texts.
import type { DiskItemNode, SystemDrive } from "./diskTypes";
import { normalizePath } from "./diskScanStore";
import type { UsageLevel } from "../../lib/usage";

export type TypeFilter = "all" | "dirs" | "files";
export type ViewMode = "split" | "tree" | "treemap";

/** The walk's synthetic nodes ("[Outros N itens menores]" and the like) carry "::[" in their id. */
export function isGroupNode(node: DiskItemNode): boolean {
  return node.id.includes("::[");
}

export interface TreeIndex {
  root: DiskItemNode;
  byId: Map<string, DiskItemNode>;
  parentOf: Map<string, DiskItemNode>;
}

/** One pass over the tree; the first node met depth-first wins an id. */
export function indexTree(root: DiskItemNode): TreeIndex {
  const byId = new Map<string, DiskItemNode>();
  const parentOf = new Map<string, DiskItemNode>();
  const stack: DiskItemNode[] = [root];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (byId.has(node.id)) continue;
    byId.set(node.id, node);
    const children = node.children ?? [];
    for (let i = children.length - 1; i >= 0; i--) {
      const child = children[i];
      if (!parentOf.has(child.id)) parentOf.set(child.id, node);
      stack.push(child);
    }
  }
  return { root, byId, parentOf };
}

/** The node with that id, or the root when there is none or no id was set. */
export function resolveNode(index: TreeIndex, id: string | null): DiskItemNode {
  return (id !== null && index.byId.get(id)) || index.root;
}

/** The nodes from the root down to the given one. */
export function pathFromRoot(index: TreeIndex, node: DiskItemNode): DiskItemNode[] {
  const chain = [node];
  let current = node;
  while (current !== index.root) {
    const parent = index.parentOf.get(current.id);
    if (!parent) break;
    chain.push(parent);
    current = parent;
  }
  return chain.reverse();
}

export function nodeLabel(node: DiskItemNode): string {
  return node.name || node.path;
}

export function percentOf(node: DiskItemNode, root: DiskItemNode): number {
  const total = root.sizeBytes > 0 ? root.sizeBytes : 1;
  return Math.min(100, (node.sizeBytes / total) * 100);
}

export function formatPercent(percent: number): string {
  if (percent < 0.1) return "< 0,1%";
  return `${percent.toFixed(1).replace(".", ",")}%`;
}

export function extensionBadge(node: DiskItemNode): string | null {
  if (node.isDir || isGroupNode(node)) return null;
  const parts = node.path.split(/[\\/]/).filter((part) => part !== "");
  const last = parts[parts.length - 1] ?? node.name;
  const dot = last.lastIndexOf(".");
  if (dot <= 0 || dot === last.length - 1) return null;
  return last.slice(dot + 1).toUpperCase();
}

export function matchesSearch(node: DiskItemNode, needle: string): boolean {
  if (needle === "") return true;
  return filterKey(node.name).includes(needle) || filterKey(node.path).includes(needle);
}

export interface TreeRow {
  node: DiskItemNode;
  level: number;
}

/**
 * The rows of the tree panel: the focus node and, under every expanded row, its
 * children that pass the type filter. With a search, only the nodes that match and
 * their ancestors are shown: the ancestors open by themselves, so every match is in
 * view, and a match shows its children only when it is expanded.
 */
export function visibleRows(focus: DiskItemNode, expanded: ReadonlySet<string>, filter: TypeFilter, search: string): TreeRow[] {
  const needle = filterKey(search);
  const kept = (node: DiskItemNode) => filter !== "dirs" || node.isDir;
  const matches = (node: DiskItemNode) => kept(node) && matchesSearch(node, needle);
  const leading = needle === "" ? null : nodesLeadingToMatches(focus, matches);
  const shows = (node: DiskItemNode) => (leading ? leading.has(node) : kept(node));
  const opens = (node: DiskItemNode) => expanded.has(node.id) || (leading !== null && !matches(node));
  const rows: TreeRow[] = [];
  if (!shows(focus)) return rows;
  const stack: TreeRow[] = [{ node: focus, level: 0 }];
  while (stack.length > 0) {
    const row = stack.pop()!;
    rows.push(row);
    if (!opens(row.node)) continue;
    const children = row.node.children;
    for (let i = children.length - 1; i >= 0; i--) {
      if (shows(children[i])) stack.push({ node: children[i], level: row.level + 1 });
    }
  }
  return rows;
}

/** The nodes from `focus` down that match, or hold a match somewhere below them. */
function nodesLeadingToMatches(focus: DiskItemNode, matches: (node: DiskItemNode) => boolean): Set<DiskItemNode> {
  const parentsFirst: DiskItemNode[] = [];
  const stack = [focus];
  while (stack.length > 0) {
    const node = stack.pop()!;
    parentsFirst.push(node);
    for (const child of node.children) stack.push(child);
  }
  const leading = new Set<DiskItemNode>();
  for (let i = parentsFirst.length - 1; i >= 0; i--) {
    const node = parentsFirst[i];
    if (matches(node) || node.children.some((child) => leading.has(child))) leading.add(node);
  }
  return leading;
}

export const LARGEST_FILES_LIMIT = 100;

/** Every file under the node, largest first, the first hundred, then the search. */
export function largestFiles(focus: DiskItemNode, search: string): DiskItemNode[] {
  const files: DiskItemNode[] = [];
  const stack = [focus];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (!node.isDir && !isGroupNode(node)) files.push(node);
    for (const child of node.children) stack.push(child);
  }
  files.sort((a, b) => b.sizeBytes - a.sizeBytes);
  const needle = filterKey(search);
  return files.slice(0, LARGEST_FILES_LIMIT).filter((node) => matchesSearch(node, needle));
}

const EXPAND_LEVELS = 63;

/** "EXPANDIR": the node and everything below it down to 63 levels. */
export function expandedBelow(focus: DiskItemNode): Set<string> {
  const ids = new Set<string>();
  const stack: TreeRow[] = [{ node: focus, level: 0 }];
  while (stack.length > 0) {
    const { node, level } = stack.pop()!;
    ids.add(node.id);
    if (level >= EXPAND_LEVELS) continue;
    for (const child of node.children) stack.push({ node: child, level: level + 1 });
  }
  return ids;
}

// ---------------------------------------------------------------- capacity

export interface DriveCapacity {
  drive: SystemDrive;
  used: number | null;
  total: number | null;
  free: number | null;
  percent: number | null;
  level: UsageLevel;
}

function isNumber(value: unknown): value is number {
  return typeof value === "number" && !Number.isNaN(value);
}

const GIB = 1024 ** 3;

/**
 * The drive a path lies on: the drive whose path it is, or whose path is followed by a
 * separator at its start ("/" on Linux, "\\" on Windows). Mount points nest on Linux
 * ("/" and "/home"), so the deepest one that holds the path is its drive.
 */
export function driveOf(drives: SystemDrive[], selectedPath: string): SystemDrive | undefined {
  const selected = normalizePath(selectedPath);
  let best: SystemDrive | undefined;
  let bestLength = -1;
  for (const drive of drives) {
    const path = normalizePath(drive.path);
    const holds = path === selected || selected.startsWith(`${path}\\`) || selected.startsWith(`${path}/`);
    if (holds && path.length > bestLength) {
      best = drive;
      bestLength = path.length;
    }
  }
  return best;
}

/** The selected drive's space; the system drive's comes from the overview when it has one. */
export function driveCapacity(
  drives: SystemDrive[],
  selectedPath: string,
  diskUsedGb: number | null | undefined,
  diskTotalGb: number | null | undefined,
): DriveCapacity | null {
  const drive = driveOf(drives, selectedPath);
  if (!drive) return null;
  let used: number | null = null;
  let total: number | null = null;
  if (drive.path.toLowerCase().startsWith("c:") && Number.isFinite(diskUsedGb) && Number.isFinite(diskTotalGb)) {
    used = Math.max(0, (diskUsedGb as number) * GIB);
    total = Math.max(0, (diskTotalGb as number) * GIB);
  } else {
    if (isNumber(drive.totalBytes) && isNumber(drive.freeBytes) && drive.totalBytes >= drive.freeBytes) {
      used = drive.totalBytes - drive.freeBytes;
    }
    total = isNumber(drive.totalBytes) ? drive.totalBytes : null;
  }
  const free = used !== null && total !== null ? Math.max(0, total - used) : isNumber(drive.freeBytes) ? drive.freeBytes : null;
  const percent = used !== null && total !== null && total > 0 ? Math.round((used / total) * 100) : null;
  const level: UsageLevel = percent === null ? "unknown" : percent >= 95 ? "critical" : percent >= 85 ? "warning" : "normal";
  return { drive, used, total, free, percent, level };
}

// ---------------------------------------------------------------- cache strip

const MINUTE = 60_000;

export function cacheAge(completedAtUnixMs: unknown, nowMs: number): string {
  if (typeof completedAtUnixMs !== "number" || !Number.isFinite(completedAtUnixMs) || completedAtUnixMs <= 0) {
    return "data indisponível";
  }
  const minutes = Math.max(0, Math.floor((nowMs - completedAtUnixMs) / MINUTE));
  if (minutes < 1) return "agora mesmo";
  if (minutes < 60) return `há ${minutes} min`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `há ${hours} h`;
  const days = Math.floor(hours / 24);
  return days === 1 ? "há 1 dia" : `há ${days} dias`;
}

export function scanDuration(durationMs: unknown): string {
  if (typeof durationMs !== "number" || !Number.isFinite(durationMs) || durationMs < 0) return "duração indisponível";
  if (durationMs < 1000) return "menos de 1 s";
  const seconds = Math.round(durationMs / 1000);
  if (seconds < 60) return `${seconds} s`;
  return `${Math.floor(seconds / 60)} min ${seconds % 60}s`;
}

const dateTime = new Intl.DateTimeFormat("pt-BR", { dateStyle: "short", timeStyle: "short" });
const grouped = new Intl.NumberFormat("pt-BR");

/** The pt-BR date and time of an instant, "" when there is none. */
export function formatDateTime(unixMs: unknown): string {
  if (typeof unixMs !== "number" || !Number.isFinite(unixMs) || unixMs <= 0) return "";
  return dateTime.format(new Date(unixMs));
}

export function formatCount(value: unknown): string {
  return typeof value === "number" && Number.isFinite(value) ? grouped.format(value) : "—";
}
