import { memo } from "react";
import { formatNumber } from "../../lib/format";
import { shown } from "../../lib/machineText";
import { MachineText } from "../../widgets/MachineText";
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
      title={unavailable ? shown(GPU_UNAVAILABLE) : shown(column.tooltip)}
      aria-label={shown(`Ordenar por ${column.spoken}${active ? `, ${direction}` : ""}`)}
      disabled={unavailable}
      onClick={() => sorting.onSort(column.key)}
    >
      {unavailable ? "GPU —" : shown(column.label)}
      {active && !unavailable && <span aria-hidden="true"> {shown(arrow)}</span>}
    </button>
  );
}

/**
 * Each row's identity is its group: the process name, lower-cased, by which the back end
 * groups the processes. The group's `id` is only the pid of its largest member and changes
 * when another member outgrows it; keyed by the group, a poll that re-sorts the table moves
 * the rows (and a focused button with its row) instead of rewriting them in place. Repeated
 * names, which the back end does not send, are told apart by their occurrence.
 */
export function rowKeys(groups: readonly Pick<ProcessGroup, "name">[]): string[] {
  const seen = new Map<string, number>();
  return groups.map((group) => {
    const key = group.name.toLowerCase();
    const count = seen.get(key) ?? 0;
    seen.set(key, count + 1);
    return count === 0 ? key : `${key}#${count}`;
  });
}

interface ProcessRowProps {
  group: ProcessGroup;
  position: number;
  full: boolean;
  onEnd?: (group: ProcessGroup) => void;
  ending: boolean;
}

function ProcessRowImpl({ group, position, full, onEnd, ending }: ProcessRowProps) {
  const name = mainName(group);
  return (
    <tr>
      <td className="process-table__rank">{shown(rank(position))}</td>
      <td className="process-table__name" title={shown(groupTooltip(group))}>
        <MachineText className="process-table__main" text={name} />
        <MachineText className="process-table__detail" text={groupDetail(group)} />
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
                ? shown(GPU_CELL_UNAVAILABLE)
                : "GPU agregada do grupo; 0% indica medição válida sem uso."
            }
          >
            {formatNumber(group.gpuPercent, "%")}
          </td>
        </>
      )}
      {onEnd && (
        <td className="process-table__action">
          <button
            type="button"
            className="btn btn--danger process-table__end"
            aria-label={shown(`Fechar ${shown(name)}`)}
            disabled={ending || isOwnGroup(group)}
            onClick={() => onEnd(group)}
          >
            {ending ? "FECHANDO…" : "FECHAR"}
          </button>
        </td>
      )}
    </tr>
  );
}

const SHOWN_FIELDS = ["name", "id", "memoryMb", "processCount", "displayName", "publisher", "cpuPercent", "gpuPercent"] as const;

function sameRow(a: ProcessRowProps, b: ProcessRowProps): boolean {
  if (a.position !== b.position || a.full !== b.full || a.onEnd !== b.onEnd || a.ending !== b.ending) return false;
  if (a.group === b.group) return true;
  return SHOWN_FIELDS.every((field) => Object.is(a.group[field], b.group[field]));
}

/** A row redraws only when what it shows changes; an equal group from a later poll is skipped. */
const ProcessRow = memo(ProcessRowImpl, sameRow);

/** Process groups, ranked; the full form adds sortable CPU and GPU columns and the end action. */
export function ProcessTable({ groups, sorting, endAction, ariaLabel }: ProcessTableProps) {
  const full = sorting !== undefined;
  const rows = groups.slice(0, PROCESS_ROW_LIMIT);
  return (
    <table className={`process-table${full ? " process-table--full" : ""}`} aria-label={shown(ariaLabel)}>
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
        {rowKeys(rows).map((key, index) => (
          <ProcessRow
            key={key}
            group={rows[index]}
            position={index + 1}
            full={full}
            onEnd={endAction?.onEnd}
            ending={endAction !== undefined && endAction.endingId === rows[index].id}
          />
        ))}
      </tbody>
    </table>
  );
}
