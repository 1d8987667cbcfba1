import { shown } from "../lib/machineText";
import { Suspense, useEffect, useState, type ComponentType } from "react";
import { useStore } from "../lib/store";
import { AboutSection } from "../sections/about/AboutSection";
import { ActivitySection } from "../sections/activity/ActivitySection";
import { DebugSection } from "../sections/debug/DebugSection";
import { OverviewSection } from "../sections/overview/OverviewSection";
import { PerformanceSection } from "../sections/performance/PerformanceSection";
import { QuotasSection } from "../sections/quotas/QuotasSection";
import { ServicesSection } from "../sections/services/ServicesSection";
import { StartupItemsView } from "../sections/startup/StartupItemsView";
import { StorageSection } from "../sections/storage/StorageSection";
import { UninstallSection } from "../sections/uninstall/UninstallSection";
import { BootOverlay } from "./BootOverlay";
import { CloseDialog } from "./CloseDialog";
import { Header } from "./Header";
import { LoadingIndicator } from "./LoadingIndicator";
import { Rail } from "./Rail";
import { RecoveryBoundary } from "./RecoveryBoundary";
import { SectionHeading } from "./SectionHeading";
import { sectionInfo, type SectionId } from "./sections";
import { frame } from "./state";

const VIEWS: Record<SectionId, ComponentType> = {
  overview: OverviewSection,
  activity: ActivitySection,
  performance: PerformanceSection,
  storage: StorageSection,
  startup: StartupItemsView,
  services: ServicesSection,
  quotas: QuotasSection,
  debug: DebugSection,
  uninstall: UninstallSection,
  about: AboutSection,
};

function StatusLine() {
  const text = useStore(frame, (state) => state.statusLine);
  if (!text) return null;
  return (
    <div className="status-line" role="status">
      {shown(text)}
    </div>
  );
}

function Frame({ covered }: { covered: boolean }) {
  const section = useStore(frame, (state) => state.section);
  const View = VIEWS[section];
  return (
    <div className={covered ? "app app--covered" : "app"}>
      <Rail />
      <div className="main">
        <Header />
        <main className="workspace">
          <SectionHeading section={sectionInfo(section)} />
          <div className="workspace__view">
            <Suspense fallback={<LoadingIndicator compact />}>
              <View />
            </Suspense>
          </div>
          <StatusLine />
        </main>
      </div>
    </div>
  );
}

/**
 * False until the boot overlay has been drawn once: the window is shown as soon as the page
 * answers, and rendering the whole frame and the overview behind an overlay that covers them
 * for at least 2.2 s only made that first drawing later.
 */
function useOverlayDrawn(): boolean {
  const [drawn, setDrawn] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    // The frame renders in the task after the overlay's first frame, not inside it.
    const frameId = requestAnimationFrame(() => {
      timer = setTimeout(() => setDrawn(true), 0);
    });
    return () => {
      cancelAnimationFrame(frameId);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, []);
  return drawn;
}

/** The main window: rail, header, heading and workspace, with its overlays. */
export function MainFrame() {
  const section = useStore(frame, (state) => state.section);
  const bootOverlay = useStore(frame, (state) => state.bootOverlay);
  const closeDialog = useStore(frame, (state) => state.closeDialog);
  const overlayDrawn = useOverlayDrawn();
  return (
    <>
      {(overlayDrawn || !bootOverlay) && (
        <RecoveryBoundary resetKey={section}>
          <Frame covered={bootOverlay} />
        </RecoveryBoundary>
      )}
      {bootOverlay && <BootOverlay />}
      {closeDialog && <CloseDialog />}
    </>
  );
}
