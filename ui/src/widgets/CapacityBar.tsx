import { shown } from "../lib/machineText";
import { useRef } from "react";
import { useCssVars } from "../lib/cssVars";
import { formatNumber } from "../lib/format";
import { DEFAULT_WIDGET_COLOUR } from "../lib/usage";

export interface CapacityBarProps {
  usedGb?: number | null;
  totalGb?: number | null;
  percent?: number | null;
  color?: string;
  ariaLabel?: string;
  /** Shows the placeholder instead of the bar. */
  loading?: boolean;
  /** The placeholder shimmers: a read it waits for is out. Without, it is still. */
  moving?: boolean;
}

export function capacityFill(percent: unknown): number {
  if (typeof percent !== "number" || Number.isNaN(percent)) return 0;
  return Math.min(100, Math.max(0, percent));
}

export function capacityFree(used: unknown, total: unknown): number | null {
  if (typeof used !== "number" || typeof total !== "number" || Number.isNaN(used) || Number.isNaN(total)) return null;
  if (total < used) return null;
  return Math.max(0, total - used);
}

/** Used and free space on a track filled to the percentage. */
export function CapacityBar({
  usedGb,
  totalGb,
  percent,
  color = DEFAULT_WIDGET_COLOUR,
  ariaLabel = "Capacidade de armazenamento",
  loading = false,
  moving = false,
}: CapacityBarProps) {
  const ref = useRef<HTMLDivElement>(null);
  const fill = capacityFill(percent);
  useCssVars(ref, { "--capacity-fill": `${fill}%`, "--capacity-colour": color });
  if (loading) {
    return (
      <div
        className={`capacity capacity--loading skeleton${moving ? " skeleton--moving" : ""}`}
        role="status"
        aria-label="Coletando capacidade do disco"
      />
    );
  }
  return (
    <div ref={ref} className="capacity" role="meter" aria-label={shown(ariaLabel)} aria-valuemin={0} aria-valuemax={100} aria-valuenow={fill}>
      <div className="capacity__track">
        <div className="capacity__fill" />
      </div>
      <div className="capacity__labels">
        <span>USADO {formatNumber(usedGb, " GB")}</span>
        <span>LIVRE {formatNumber(capacityFree(usedGb, totalGb), " GB")}</span>
      </div>
    </div>
  );
}
