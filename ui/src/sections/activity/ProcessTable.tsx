import { formatNumber } from "../../lib/format";
import {
  groupDetail,
  groupTooltip,
  isOwnGroup,
  mainName,
  PROCESS_ROW_LIMIT,
  type ActivitySort,
  type ProcessGroup,
  type SortKey,
} from "./processGroups";
import "./ProcessTable.css";

const SORT_COLUMNS: { key: SortKey; label: string; spoken: string; tooltip: string }[] = [
  { key: "memory", label: "RAM", spoken: "memória", tooltip: "Memória residente somada do grupo." },
  {
    key: "cpu",
    label: "CPU",
    spoken: "CPU",
    tooltip: "CPU agregada do grupo, normalizada pela máquina (100% = todos os processadores lógicos).",
  },
  { key: "gpu", label: "GPU", spoken: "GPU", tooltip: "GPU agregada do grupo, somando as engines reportadas pelo Windows." },
];

const GPU_UNAVAILABLE = "Indisponível: o driver não expôs contadores de engine gráfico (PDH).";
const GPU_CELL_UNAVAILABLE = "GPU indisponível: o driver não expôs contadores de engine gráfico (PDH).";

export interface ProcessTableSorting {
  sort: ActivitySort;
  onSort: (key: SortKey) => void;
  /** False when no group carries a graphics figure. */
  gpuAvailable: boolean;
}

export interface ProcessTableEndAction {
  onEnd: (group: ProcessGroup) => void;
  /** The `id` of the group being ended, or null. */
  endingId: number | null;
}

export interface ProcessTableProps {
  groups: readonly ProcessGroup[];
  /** With sorting the table takes its full form: header row and CPU and GPU columns. */
  sorting?: ProcessTableSorting;
  endAction?: ProcessTableEndAction;
  ariaLabel?: string;
}

function rank(position: number): string {
  return String(position).padStart(2, "0");
}

function SortButton({
  column,
  sorting,
}: {
  column: (typeof SORT_COLUMNS)[number];
  sorting: ProcessTableSorting;
}) {
  const active = sorting.sort.key === column.key;
  const unavailable = column.key === "gpu" && !sorting.gpuAvailable;
  const direction = sorting.sort.direction === "desc" ? "decrescente" : "crescente";
  const arrow = sorting.sort.direction === "desc" ? "↓" : "↑";
  return (
    <button
      type="button"
      className={`process-table__sort${active ? " is-active" : ""}`}
      title={unavailable ? GPU_UNAVAILABLE : column.tooltip}
      aria-label={`Ordenar por ${column.spoken}${active ? `, ${direction}` : ""}`}
      disabled={unavailable}
      onClick={() => sorting.onSort(column.key)}
    >
      {unavailable ? "GPU —" : column.label}
      {active && !unavailable && <span aria-hidden="true"> {arrow}</span>}
    </button>
  );
}

/** Process groups, ranked; the full form adds sortable CPU and GPU columns and the end action. */
export function ProcessTable({ groups, sorting, endAction, ariaLabel }: ProcessTableProps) {
  const full = sorting !== undefined;
  const rows = groups.slice(0, PROCESS_ROW_LIMIT);
  return (
    <table className={`process-table${full ? " process-table--full" : ""}`} aria-label={ariaLabel}>
      {full && (
        <thead>
          <tr>
            <th scope="col" className="process-table__rank">
              #
            </th>
            <th scope="col" className="process-table__name">
              APLICATIVO
            </th>
            {SORT_COLUMNS.map((column) => (
              <th
                key={column.key}
                scope="col"
                className={`process-table__num${column.key === "memory" ? " process-table__mem" : ""}`}
                aria-sort={
                  sorting.sort.key === column.key
                    ? sorting.sort.direction === "desc"
                      ? "descending"
                      : "ascending"
                    : undefined
                }
              >
                <SortButton column={column} sorting={sorting} />
              </th>
            ))}
            {endAction && <th className="process-table__action" aria-hidden="true" />}
          </tr>
        </thead>
      )}
      <tbody>
        {rows.map((group, index) => {
          const name = mainName(group);
          const ending = endAction?.endingId === group.id;
          return (
            <tr key={`${group.id}-${index}`}>
              <td className="process-table__rank">{rank(index + 1)}</td>
              <td className="process-table__name" title={groupTooltip(group)}>
                <div className="process-table__main">{name}</div>
                <div className="process-table__detail">{groupDetail(group)}</div>
              </td>
              <td className="process-table__num process-table__mem">{formatNumber(group.memoryMb, " MB")}</td>
              {full && (
                <>
                  <td className="process-table__num" title="CPU agregada do grupo desde a coleta anterior">
                    {formatNumber(group.cpuPercent, "%")}
                  </td>
                  <td
                    className="process-table__num"
                    title={
                      group.gpuPercent === null || group.gpuPercent === undefined
                        ? GPU_CELL_UNAVAILABLE
                        : "GPU agregada do grupo; 0% indica medição válida sem uso."
                    }
                  >
                    {formatNumber(group.gpuPercent, "%")}
                  </td>
                </>
              )}
              {endAction && (
                <td className="process-table__action">
                  <button
                    type="button"
                    className="btn btn--danger process-table__end"
                    aria-label={`Fechar ${name}`}
                    disabled={ending || isOwnGroup(group)}
                    onClick={() => endAction.onEnd(group)}
                  >
                    {ending ? "FECHANDO…" : "FECHAR"}
                  </button>
                </td>
              )}
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}
