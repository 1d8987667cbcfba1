export type UsageLevel = "unknown" | "normal" | "warning" | "critical";

/** How full a resource is: "critical" from 95 %, "warning" from 85 %. */
export function usageLevel(percent: unknown): UsageLevel {
  if (typeof percent !== "number" || !Number.isFinite(percent)) return "unknown";
  if (percent >= 95) return "critical";
  if (percent >= 85) return "warning";
  return "normal";
}

/** The theme colour of a usage level, as a CSS value that follows the active theme. */
export function usageColour(level: UsageLevel): string {
  switch (level) {
    case "critical":
      return "var(--neu-danger)";
    case "warning":
      return "var(--neu-warning)";
    default:
      return "var(--neu-signal-secondary)";
  }
}

/** Default colour of a widget when its caller gives none. */
export const DEFAULT_WIDGET_COLOUR = "#8da9bf";
