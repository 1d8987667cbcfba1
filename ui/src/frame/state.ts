import { shown, type ShownText } from "../lib/machineText";
import { createStore } from "../lib/store";
import type { SectionId } from "./sections";
import type { StartupItem, SystemOverview } from "../contract.generated";

export type { SystemOverview };

export type Theme = "light" | "dark";

// What the frame or more than one section reads. Data only one section shows lives in a
// store beside that section's loader.
export interface FrameState {
  label: string | null;
  foreground: boolean | null;
  /** The page's window is not on screen: nothing polls and nothing is drawn for it. */
  pageHidden: boolean;
  wasInForeground: boolean;
  startSequenceStarted: boolean;
  section: SectionId;
  theme: Theme;
  bootOverlay: boolean;
  initialTelemetry: boolean;
  statusLine: ShownText;
  closeDialog: boolean;
  /** The close request said no notification area shows the tray icon. */
  closeWithoutTray: boolean;
  startWithWindows: boolean;
  debug: boolean;
  refreshRunning: boolean;
  startupItems: StartupItem[];
  startupItemsLoaded: boolean;
  /** A read of the start-up list is out. */
  startupItemsReading: boolean;
  /** Why the last read of the start-up list failed; null after a read that succeeded. */
  startupItemsFailure: string | null;
  overview: SystemOverview | null;
  cpuSeries: number[];
  memorySeries: number[];
  gpuSeries: number[];
  /** Date.now() when the overview loader last began; 0 before the first load. */
  lastOverviewLoadAt: number;
  /** An overview read is out: placeholders waiting for it move. */
  overviewLoading: boolean;
}

export function initialFrameState(theme: Theme = "light"): FrameState {
  return {
    label: null,
    foreground: null,
    pageHidden: false,
    wasInForeground: false,
    startSequenceStarted: false,
    section: "overview",
    theme,
    bootOverlay: true,
    initialTelemetry: true,
    statusLine: shown(""),
    closeDialog: false,
    closeWithoutTray: false,
    startWithWindows: false,
    debug: false,
    refreshRunning: false,
    startupItems: [],
    startupItemsLoaded: false,
    startupItemsReading: false,
    startupItemsFailure: null,
    overview: null,
    cpuSeries: [],
    memorySeries: [],
    gpuSeries: [],
    lastOverviewLoadAt: 0,
    overviewLoading: false,
  };
}

/** The page-wide state that the frame holds for itself and for the views. */
export const frame = createStore<FrameState>(() => initialFrameState());

/** The status line under the workspace; an empty text hides it. */
export function setStatusLine(text: ShownText): void {
  frame.set({ statusLine: text });
}
