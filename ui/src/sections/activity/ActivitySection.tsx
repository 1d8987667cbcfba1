import { shown } from "../../lib/machineText";
import { useMemo } from "react";
import { frame } from "../../frame/state";
import { useStore } from "../../lib/store";
import { activitySort } from "./activitySort";
import { EndProcessDialog } from "./EndProcessDialog";
import { endState, openEndDialog } from "./endProcess";
import { ProcessTable } from "../../shared/processes/ProcessTable";
import {
  hasGpuFigures,
  nextSort,
  PROCESS_ROW_LIMIT,
  sortGroups,
  type SortKey,
} from "../../shared/processes/processGroups";
import "../../shared/processes/telemetryPanel.css";
import "./activity.css";

const SORT_NAMES: Record<SortKey, string> = { memory: "memória", cpu: "CPU", gpu: "GPU" };

export function ActivitySection() {
  const topProcesses = useStore(frame, (state) => state.overview?.topProcesses);
  const sort = useStore(activitySort, (state) => state);
  const endingId = useStore(endState, (state) => state.endingId);
  // The loader keeps the same list while its content is unchanged: an idle poll sorts nothing.
  const groups = useMemo(() => topProcesses ?? [], [topProcesses]);
  const sorted = useMemo(() => sortGroups(groups, sort), [groups, sort]);

  return (
    <section className="telemetry-panel activity card" aria-labelledby="activity-title">
      <header className="telemetry-panel__header">
        <div>
          <h2 id="activity-title" className="telemetry-panel__title">
            Grupos de aplicativos em execução
          </h2>
          <p className="telemetry-panel__caption">
            Até {shown(PROCESS_ROW_LIMIT)} grupos ordenados por {shown(SORT_NAMES[sort.key])} · RAM, CPU e GPU somadas por grupo
          </p>
        </div>
        <span className="live-badge">AO VIVO</span>
      </header>
      <div className="activity__table">
        <ProcessTable
          groups={sorted}
          ariaLabel="Grupos de aplicativos em execução"
          sorting={{
            sort,
            gpuAvailable: hasGpuFigures(groups),
            onSort: (key) => activitySort.set(nextSort(activitySort.get(), key)),
          }}
          endAction={{ onEnd: openEndDialog, endingId }}
        />
      </div>
      <EndProcessDialog />
    </section>
  );
}
