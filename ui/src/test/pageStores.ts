// Puts every store of the page back to its start, so a test never sees what an earlier one left.
// A new store joins this list.
import { frame } from "../frame/state";
import { toasts } from "../frame/toasts";
import { quickPanel } from "../quick-panel/quickPanelStore";
import { quotaSummary } from "../quick-panel/quotaSummary";
import { endState } from "../sections/activity/endProcess";
import { resetAudioSection } from "../sections/audio/audioStore";
import { activitySort } from "../sections/activity/activitySort";
import { auditFilters } from "../sections/debug/debugActions";
import { resetSectionData } from "../frame/sectionLoaders";
import { servicesHub } from "../sections/services/servicesHubStore";
import { upgradeActivity } from "../shared/upgrades/upgradeActivity";
import { startupPage } from "../sections/startup/startupLoader";
import { diskCleanup } from "../sections/storage/diskCleanupStore";
import { resetDiskScanStore } from "../sections/storage/diskScanStore";
import { uninstallHub } from "../sections/uninstall/uninstallHubStore";
import { recentPanel } from "../shared/recentFiles/recentFiles";
import { usagePage } from "../sections/quotas/usagePage";

export function resetPageStores(): void {
  frame.reset();
  toasts.reset();
  resetSectionData();
  auditFilters.reset();
  activitySort.reset();
  endState.reset();
  startupPage.reset();
  recentPanel.reset();
  resetDiskScanStore();
  diskCleanup.reset();
  servicesHub.reset();
  uninstallHub.reset();
  upgradeActivity.reset();
  usagePage.reset();
  quickPanel.reset();
  resetAudioSection();
  quotaSummary.reset();
}
