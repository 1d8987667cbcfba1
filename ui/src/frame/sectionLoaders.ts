import type { SectionId } from "./sections";
import { auditTrail } from "../sections/debug/auditTrailStore";
import { enterDebug } from "../sections/debug/debugLoader";
import { enterPerformance } from "../sections/performance/performanceLoader";
import { performanceReadings } from "../sections/performance/performanceStore";
import { enterServicesHub } from "../sections/services/servicesHubStore";
import { enterStartup } from "../sections/startup/startupLoader";
import { recentFileList } from "../shared/recentFiles/recentFileListStore";
import { enterStorage } from "../sections/storage/storageLoader";

/**
 * What entering a section loads. A loader may answer a function that stops what it
 * keeps running while the section is shown (a refresh timer, a subscription); the
 * frame calls it when the user leaves the section or the page stops.
 */
export type SectionLoader = () => void | (() => void);

export const SECTION_LOADERS: Partial<Record<SectionId, SectionLoader>> = {
  storage: enterStorage,
  performance: enterPerformance,
  startup: enterStartup,
  services: enterServicesHub,
  debug: enterDebug,
};

/** The stores the section loaders fill. A stopped page drops what they read, so a new start reads afresh. */
const SECTION_DATA = [auditTrail, performanceReadings, recentFileList];

export function resetSectionData(): void {
  for (const store of SECTION_DATA) store.reset();
}
