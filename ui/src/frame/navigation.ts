import { SECTION_LOADERS } from "./sectionLoaders";
import type { SectionId } from "./sections";
import { frame } from "./state";

let leaveCurrent: (() => void) | null = null;

/** Stops what the shown section keeps running (its loader's answer). */
export function leaveSection(): void {
  leaveCurrent?.();
  leaveCurrent = null;
}

/** Selects a section and runs the loader that entering it asks for. */
export function selectSection(section: SectionId): void {
  const previous = frame.get().section;
  frame.set({ section });
  if (section === previous) return;
  leaveSection();
  leaveCurrent = SECTION_LOADERS[section]?.() ?? null;
}
