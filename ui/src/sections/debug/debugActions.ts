import { shown } from "../../lib/machineText";
import { callCommand } from "../../bridge";
import { showToast } from "../../frame/toasts";
import { createStore } from "../../lib/store";
import { auditTrail } from "./auditTrailStore";
import {
  copyReport,
  exportFileName,
  exportReport,
  visibleEntries,
  type AuditFilters,
} from "./auditView";

// The Debug section's search and filters outlive a visit to another section; the toolbar's
// actions on the trail.

export const auditFilters = createStore<AuditFilters>(() => ({ search: "", outcome: "all", category: "all" }));

export async function clearDebugLog(): Promise<void> {
  try {
    await callCommand("clear_debug_log");
  } catch {
    showToast("error", shown("Não foi possível limpar o histórico"), 3000);
    return;
  }
  auditTrail.set((state) => ({
    entries: [],
    status: state.status ? { ...state.status, entryCount: 0 } : null,
  }));
  showToast("success", shown("Histórico desta execução removido"), 2200);
}

export async function copyAuditReport(): Promise<void> {
  const { entries, status } = auditTrail.get();
  const filters = auditFilters.get();
  const report = copyReport(new Date(), status, filters, visibleEntries(entries, filters));
  try {
    await navigator.clipboard.writeText(JSON.stringify(report, null, 2));
    showToast("success", shown("Relatório JSON copiado"), 2200);
  } catch {
    showToast("error", shown("O Windows não permitiu copiar o relatório"), 3000);
  }
}

/** Offers every entry, oldest first and unfiltered, as a JSON download, and names the file in a toast. */
export function exportAuditReport(): void {
  const { entries, status } = auditTrail.get();
  const now = new Date();
  const text = JSON.stringify(exportReport(now, status, entries), null, 2);
  const address = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  const name = exportFileName(now);
  const link = document.createElement("a");
  link.href = address;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(address), 0);
  showToast("success", shown(`Relatório salvo como ${name}`), 3000);
}
