import { filterKey, firstLetters, withoutInvisible } from "../../lib/machineText";
// Records of the uninstaller's commands and the pure rules of the uninstall view: sizes,
// monograms, the list's filter and order, and the folder trees' check boxes.
import type { InstalledApp, InstalledAppsReport, UninstallCapabilities, RegistryResidue, ResidueFolderNode, ResidueReport, UninstallSessionInfo, RestorePointResult, UninstallRunResult, ResidueCleanupItem, ResidueCleanupResult } from "../../contract.generated";

export type { InstalledApp, InstalledAppsReport, UninstallCapabilities, RegistryResidue, ResidueFolderNode, ResidueReport, UninstallSessionInfo, RestorePointResult, UninstallRunResult, ResidueCleanupItem, ResidueCleanupResult };

export const UNAVAILABLE = "Indisponível";
const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

function withComma(value: number, decimals: number): string {
  return value.toFixed(decimals).replace(".", ",");
}

/** Bytes as the uninstaller shows them: one decimal up to MB, two in GB, a comma separator. */
export function formatSize(bytes: unknown): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return UNAVAILABLE;
  if (bytes === 0) return "0 B";
  if (bytes < KB) return `${Math.round(bytes)} B`;
  if (bytes < MB) return `${withComma(bytes / KB, 1)} KB`;
  if (bytes < GB) return `${withComma(bytes / MB, 1)} MB`;
  return `${withComma(bytes / GB, 2)} GB`;
}

export function programSize(app: InstalledApp): string {
  const kb = app.estimatedSizeKb;
  if (typeof kb !== "number" || !Number.isFinite(kb) || kb <= 0) return `Tamanho ${UNAVAILABLE.toLowerCase()}`;
  return formatSize(kb * 1024);
}

/** The letters a reader sees first: invisible characters of the name are not letters. */
export function monogram(name: string): string {
  const words = withoutInvisible(name).trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  if (words.length === 1) return firstLetters(words[0], 2).toUpperCase();
  return (firstLetters(words[0], 1) + firstLetters(words[1], 1)).toUpperCase();
}

const collator = new Intl.Collator("pt-BR", { sensitivity: "base" });

export function visiblePrograms(apps: InstalledApp[], filter: string): InstalledApp[] {
  const needle = filterKey(filter.trim());
  const kept = needle
    ? apps.filter(
        (app) => filterKey(app.displayName).includes(needle) || filterKey(app.publisher).includes(needle),
      )
    : apps.slice();
  return kept.sort((a, b) => collator.compare(a.displayName, b.displayName));
}

export function programByline(app: InstalledApp): string {
  const maker = app.publisher ?? `Fabricante ${UNAVAILABLE.toLowerCase()}`;
  return app.version ? `${maker} · versão ${app.version}` : maker;
}

/** Every path of the node's subtree, the node first. */
export function subtreePaths(node: ResidueFolderNode): string[] {
  const paths = [node.path];
  for (const child of node.children ?? []) paths.push(...subtreePaths(child));
  return paths;
}

export function isBlockedFolder(node: ResidueFolderNode): boolean {
  return node.kind === "folder" && node.blockedReason !== undefined;
}

/** What "MARCAR TODOS" checks: every node, except blocked folders and what lies in them. */
export function checkablePaths(nodes: ResidueFolderNode[]): string[] {
  const paths: string[] = [];
  const visit = (node: ResidueFolderNode) => {
    if (isBlockedFolder(node)) return;
    paths.push(node.path);
    node.children?.forEach(visit);
  };
  nodes.forEach(visit);
  return paths;
}

export function isSubtreeChecked(node: ResidueFolderNode, checked: ReadonlySet<string>): boolean {
  return subtreePaths(node).every((path) => checked.has(path));
}

/** A click on a check box: any checked node in the subtree unchecks them all, else all are checked. */
export function toggleSubtree(node: ResidueFolderNode, checked: ReadonlySet<string>): Set<string> {
  const paths = subtreePaths(node);
  const next = new Set(checked);
  if (paths.some((path) => next.has(path))) paths.forEach((path) => next.delete(path));
  else paths.forEach((path) => next.add(path));
  return next;
}

export function checkedSize(nodes: ResidueFolderNode[], checked: ReadonlySet<string>): number {
  const sizeOf = (node: ResidueFolderNode): number => {
    if (checked.has(node.path)) return node.sizeBytes ?? 0;
    if (node.kind === "file") return 0;
    return (node.children ?? []).reduce((sum, child) => sum + sizeOf(child), 0);
  };
  return nodes.reduce((sum, node) => sum + sizeOf(node), 0);
}

export function topLevelChecked(nodes: ResidueFolderNode[], checked: ReadonlySet<string>): string[] {
  return nodes.filter((node) => checked.has(node.path)).map((node) => node.path);
}

/** The session's summary so far: every removal of the dialog, not only the last call's. */
export function mergeCleanup(before: ResidueCleanupResult | null, next: ResidueCleanupResult): ResidueCleanupResult {
  if (!before) return next;
  return {
    registrySelected: before.registrySelected + next.registrySelected,
    registryRemoved: before.registryRemoved + next.registryRemoved,
    folderSelected: before.folderSelected + next.folderSelected,
    folderRemoved: before.folderRemoved + next.folderRemoved,
    freedBytes: before.freedBytes + next.freedBytes,
    items: [...before.items, ...next.items],
    finishedAtUnixMs: next.finishedAtUnixMs,
  };
}

/** Keys of a cleanup that are gone now, so the keys step no longer offers them. */
export function removedKeyIds(result: ResidueCleanupResult | null, keys: RegistryResidue[]): Set<string> {
  const listed = new Set(keys.map((key) => key.id));
  return new Set((result?.items ?? []).filter((item) => item.removed && listed.has(item.id)).map((item) => item.id));
}

export function errorText(error: unknown): string {
  return typeof error === "string" ? error : String(error);
}
