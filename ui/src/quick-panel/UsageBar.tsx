import { shown } from "../lib/machineText";
import { useRef } from "react";
import { useCssVars } from "../lib/cssVars";

export interface UsageBarProps {
  percent: number | undefined;
  color: string;
  ariaLabel: string;
  left?: string;
  right?: string;
}

/** A track filled to a percentage; without a finite percentage, an empty track marked unavailable. */
export function UsageBar({ percent, color, ariaLabel, left, right }: UsageBarProps) {
  const ref = useRef<HTMLDivElement>(null);
  const known = typeof percent === "number" && Number.isFinite(percent);
  const fill = known ? Math.min(100, Math.max(0, percent)) : 0;
  useCssVars(ref, { "--usage-fill": `${fill}%`, "--usage-colour": color });
  return (
    <div ref={ref} className="usage-bar">
      <div
        className={`usage-bar__track${known ? "" : " usage-bar__track--unavailable"}`}
        role="meter"
        aria-label={shown(ariaLabel)}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={known ? fill : undefined}
      >
        <div className="usage-bar__fill" />
      </div>
      {(left !== undefined || right !== undefined) && (
        <div className="usage-bar__labels">
          <span>{shown(left)}</span>
          <span>{shown(right)}</span>
        </div>
      )}
    </div>
  );
}
