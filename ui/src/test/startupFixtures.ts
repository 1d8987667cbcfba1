// A start-up item as the back end lists it, for the start-up views' tests.
import type { StartupItem } from "../contract.generated";

export function startupItem(name: string, overrides: Partial<StartupItem> = {}): StartupItem {
  return {
    name,
    command: `C:\\Apps\\${name}.exe`,
    origin: "HKCU\\Run",
    enabled: true,
    canChange: true,
    unavailableReason: null,
    impact: "Não medido",
    startupTimeMs: null,
    icon: null,
    ...overrides,
  };
}
