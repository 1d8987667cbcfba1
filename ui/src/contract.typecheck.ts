// Checked by tsc in the page's build and test commands, never run: each marked line must fail
// to type-check, so the contract with the back end refuses what it should, and a field the back
// end renames fails where the page reads it.
import { callCommand, listenEvent } from "./bridge";
import type {
  AuditEntry,
  DiskScanProgress,
  ProcessGroup,
  ProviderUsage,
  QuotaWindow,
  RecentFile,
  StartupItem,
  SystemDrive,
  SystemOverview,
  ThermalSensor,
  UpgradeProgress,
} from "./contract.generated";
import { frame } from "./frame/state";
import { applyOverview } from "./quick-panel/quickPanelStore";
import { takeProviders } from "./quick-panel/quotaSummary";
import { isMixer } from "./sections/audio/audioModel";
import { auditTrail } from "./sections/debug/auditTrailStore";
import { summarize } from "./sections/debug/auditView";
import { measuredVolume } from "./sections/performance/performanceModel";
import { performanceReadings } from "./sections/performance/performanceStore";
import { impactRank } from "./sections/startup/startupModel";
import { handleScanProgress } from "./sections/storage/diskScanStore";
import { usableSensors } from "./lib/sensors";
import { processCount } from "./shared/processes/processGroups";
import {
  hasCredits,
  isSubscriptionUsageReport,
  isUsableWindow,
  readStored,
  REPORT_STORAGE_KEY,
} from "./shared/quotas/quotas";
import { recentFileList, takeRecentFiles } from "./shared/recentFiles/recentFileListStore";
import { noteUpgradeProgress } from "./shared/upgrades/upgradeActivity";
import { resetBridge } from "./test/fakeBridge";

export async function refusedByTheContract(): Promise<void> {
  // @ts-expect-error a misspelt command
  await callCommand("get_debug_mdoe");
  // @ts-expect-error an argument key the command does not take
  await callCommand("set_debug_mode", { enable: true });
  // @ts-expect-error an argument of another type
  await callCommand("set_debug_mode", { enabled: "yes" });
  // @ts-expect-error a required argument left out
  await callCommand("set_debug_mode");
  // @ts-expect-error an argument for a command that takes none
  await callCommand("get_debug_mode", { enabled: true });

  const overview = await callCommand("get_system_overview");
  // @ts-expect-error a field the record does not have
  void overview.cpuPercentage;
  // @ts-expect-error a field the back end writes as null when it has no value
  const cpu: number = overview.cpuPercent;
  void cpu;

  // @ts-expect-error a misspelt event
  void listenEvent("ondra://disk-scan-progres", () => {});
  void listenEvent("ondra://disk-scan-progress", ({ payload }) => {
    // @ts-expect-error a field the progress does not have
    void payload.itemCount;
  });

  // @ts-expect-error a fake answer for a misspelt command
  resetBridge({ get_debug_mdoe: () => true });
  // @ts-expect-error a fake answer with a field the record does not have
  resetBridge({ get_system_overview: () => ({ cpuPercentage: 1 }) });
  // @ts-expect-error a fake answer of another type
  resetBridge({ get_debug_mode: () => "yes" });
}

/** A record as it reads once the back end has renamed one of its fields. */
type Renamed<T, Field extends keyof T & string> = Omit<T, Field> & { [K in `${Field}Renamed`]: T[Field] };

declare const renamedProvider: Renamed<ProviderUsage, "creditsRemaining">;
declare const renamedWindow: Renamed<QuotaWindow, "remainingPercent">;
declare const renamedGroup: Renamed<ProcessGroup, "processCount">;
declare const renamedOverview: Renamed<SystemOverview, "topProcesses">;
declare const renamedFile: Renamed<RecentFile, "modifiedAtUnixMs">;
declare const renamedStartupItem: Renamed<StartupItem, "startupTimeMs">;
declare const renamedDrive: Renamed<SystemDrive, "totalBytes">;
declare const renamedSensor: Renamed<ThermalSensor, "label">;
declare const renamedProgress: Renamed<DiskScanProgress, "currentPath">;
declare const renamedEntry: Renamed<AuditEntry, "durationMs">;
declare const renamedUpgrade: Renamed<UpgradeProgress, "phase">;

export async function renamedFieldsFailWhereThePageReadsThem(): Promise<void> {
  // The page's helpers read their records' fields: a record without one is refused.
  // @ts-expect-error the quota views read a provider's remaining credits
  hasCredits(renamedProvider);
  // @ts-expect-error the quota views read a window's remaining share
  isUsableWindow(renamedWindow);
  // @ts-expect-error the process tables read a group's process count
  processCount(renamedGroup);
  // @ts-expect-error the quick panel reads the overview's process list
  applyOverview(renamedOverview);
  // @ts-expect-error the recent-files panel reads each file's modification time
  takeRecentFiles([renamedFile]);
  // @ts-expect-error the start-up page ranks an item by its start-up time
  impactRank(renamedStartupItem);
  // @ts-expect-error the storage card reads a volume's total
  measuredVolume(renamedDrive);
  // @ts-expect-error the sensors are told apart by their labels
  usableSensors([renamedSensor]);
  // @ts-expect-error the disk analyzer reads the progress's current path
  handleScanProgress(renamedProgress);
  // @ts-expect-error the debug figures add up the entries' durations
  summarize([renamedEntry]);
  // @ts-expect-error the upgrade activity follows a run's phase
  noteUpgradeProgress(renamedUpgrade);

  // The replies, payloads and stores as the page reads them refuse a field of another name.
  const usage = await callCommand("get_subscription_usage", { forceRefresh: false });
  // @ts-expect-error a provider's credits under another name
  void usage.providers[0].creditsLeft;
  void listenEvent("ondra://subscription-usage-updated", ({ payload }) => {
    // @ts-expect-error the report's refresh state under another name
    void payload.scanState;
  });
  const settings = await callCommand("get_subscription_settings");
  // @ts-expect-error the providers' order under another name
  void settings.providerOrdering;
  const history = await callCommand("get_quota_history", {});
  // @ts-expect-error a history point's time under another name
  void history.points[0].sampledAt;
  // @ts-expect-error a process group's memory under another name
  void frame.get().overview?.topProcesses[0].memoryMB;
  // @ts-expect-error the start-up list's entries are start-up items
  void frame.get().startupItems[0].isEnabled;
  // @ts-expect-error a recent file's size under another name
  void recentFileList.get().files[0].size;
  const switched = await callCommand("set_startup_item_enabled", { name: "a", origin: "b", enabled: true });
  // @ts-expect-error the switched item's state under another name
  void switched.isEnabled;
  const registration = await callCommand("get_startup_registration");
  // @ts-expect-error the program's own start-up switch under another name
  void registration.isEnabled;
  // @ts-expect-error an adapter's received rate under another name
  void performanceReadings.get().deviceSnapshot?.adapters.value?.[0].receivedBytesPerSecond;
  // @ts-expect-error the graphics name under another name
  void performanceReadings.get().details?.gpu.name;
  const scan = await callCommand("get_disk_scan_state");
  // @ts-expect-error the scan state's flag under another name
  void scan.scanning;
  const cached = await callCommand("get_cached_disk_scan");
  // @ts-expect-error the cached scan's tree under another name
  void cached?.tree;
  const cleanup = await callCommand("analyze_disk_cleanup");
  // @ts-expect-error a category's size under another name
  void cleanup.categories[0].availableSize;
  const mixer = await callCommand("get_audio_mixer", {});
  if (isMixer(mixer)) {
    // @ts-expect-error an application's volume under another name
    void mixer.apps[0].volumeLevel;
  }
  // @ts-expect-error the audit status's count under another name
  void auditTrail.get().status?.entries;
  void listenEvent("ondra://close-requested", ({ payload }) => {
    // @ts-expect-error the close request's tray flag under another name
    void payload?.trayIconShown;
  });

  // What the page's storage holds is unknown until the check generated from the schema passes.
  const stored = readStored(REPORT_STORAGE_KEY);
  // @ts-expect-error a stored list is not taken unchecked
  takeProviders(stored, "ready");
  if (isSubscriptionUsageReport(stored)) {
    // @ts-expect-error a checked report reads as the contract's record
    void stored.providers[0].windows[0].remainingPercentage;
  }
}
