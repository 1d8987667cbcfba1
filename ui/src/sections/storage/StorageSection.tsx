import { shown } from "../../lib/machineText";
import { lazy, Suspense } from "react";
import { LoadingIndicator } from "../../frame/LoadingIndicator";
import { frame } from "../../frame/state";
import { createStore, useStore } from "../../lib/store";
import { RecentFilesPanel, ScanFoldersPanel } from "../../shared/recentFiles/RecentFilesPanel";
// The analyzer's chunk loads with its script alone, so its style sheet rides with the
// main one and is in place before the chunk arrives.
import "./DiskAnalyzer.css";

// The two tools arrive as their own chunks the first time the section is shown; the import
// brings each chunk's dependencies (and style sheet) along before it runs.
const DiskAnalyzer = lazy(() => import("./DiskAnalyzer"));
const DiskCleanup = lazy(() => import("./DiskCleanup"));

type StorageTab = "analyzer" | "recent" | "cleanup";

// The chosen tab outlives the section: it is page state, not view state.
const storageTab = createStore<{ tab: StorageTab }>(() => ({ tab: "analyzer" }));

const TABS: { id: StorageTab; label: string; badge?: string }[] = [
  { id: "analyzer", label: "ANÁLISE DE DISCO (TREE SIZE)", badge: "NOVO" },
  { id: "recent", label: "ARQUIVOS RECENTES" },
  { id: "cleanup", label: "LIMPEZA DE DISCO", badge: "SEGURO" },
];

export function StorageSection() {
  const tab = useStore(storageTab, (state) => state.tab);
  const diskUsedGb = useStore(frame, (state) => state.overview?.diskUsedGb ?? null);
  const diskTotalGb = useStore(frame, (state) => state.overview?.diskTotalGb ?? null);
  return (
    <div className="storage">
      <div className="tabs" role="group" aria-label="Ferramentas de armazenamento">
        {TABS.map((entry) => (
          <button
            key={entry.id}
            type="button"
            className={`tabs__tab${tab === entry.id ? " is-active" : ""}`}
            aria-pressed={tab === entry.id}
            onClick={() => storageTab.set({ tab: entry.id })}
          >
            {shown(entry.label)}
            {entry.badge && <span className="tabs__badge">{shown(entry.badge)}</span>}
          </button>
        ))}
      </div>
      {/* All three tabs stay mounted while the section is shown; only the chosen one is visible. */}
      <div hidden={tab !== "analyzer"}>
        <Suspense fallback={<LoadingIndicator compact />}>
          <DiskAnalyzer diskUsedGb={diskUsedGb} diskTotalGb={diskTotalGb} />
        </Suspense>
      </div>
      <div hidden={tab !== "recent"}>
        <div className="storage__recent">
          <ScanFoldersPanel />
          <RecentFilesPanel />
        </div>
      </div>
      <div hidden={tab !== "cleanup"}>
        <Suspense fallback={<LoadingIndicator compact />}>
          <DiskCleanup />
        </Suspense>
      </div>
    </div>
  );
}
