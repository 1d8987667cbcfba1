import { shown } from "../lib/machineText";
import type { UsageLevel } from "../lib/usage";

const BADGES: Partial<Record<UsageLevel, { text: string; title: string }>> = {
  warning: { text: "ATENÇÃO", title: "Armazenamento quase cheio" },
  critical: { text: "CRÍTICO", title: "Espaço livre crítico" },
};

/** Marks an almost full or critical disk; shows nothing otherwise. */
export function HealthBadge({ level }: { level: UsageLevel }) {
  const badge = BADGES[level];
  if (!badge) return null;
  return (
    <span className={`health-badge health-badge--${level}`} title={shown(badge.title)}>
      <span className="health-badge__marker" aria-hidden="true" />
      {shown(badge.text)}
    </span>
  );
}
