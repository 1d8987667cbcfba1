// Generated from the back end's command table and record schemas by tools/make_contract.cpp.
// Do not edit: change the table or a record's schema, then run
//   cmake --build build --target ui-contract

export interface MeasuredValue<T> {
  value: T | null;
  unavailableReason: string | null;
}

export interface AuditEntry {
  sequence: number;
  timestampUnixMs: number;
  operation: string;
  category: string;
  source: string;
  durationMs: number;
  outcome: string;
  severity: string;
  message: string;
}

export interface AuditStatus {
  enabled: boolean;
  sessionStartedUnixMs: number;
  entryCount: number;
  retentionLimit: number;
  applicationVersion: string;
  platform: string;
  persistence: string;
  dataResidency: string;
}

export interface CloseRequest {
  trayIcon: boolean;
}

export interface ProcessGroup {
  name: string;
  id: number;
  memoryMb: number;
  processIds: number[];
  processCount: number;
  displayName: string | null;
  publisher: string | null;
  cpuPercent: number | null;
  gpuPercent: number | null;
}

export interface SystemOverview {
  cpuPercent: number | null;
  gpuPercent: number | null;
  memoryUsedGb: number | null;
  memoryTotalGb: number | null;
  diskUsedGb: number | null;
  diskTotalGb: number | null;
  startupItemCount: number;
  topProcesses: ProcessGroup[];
  sampledAtUnixMs: number;
  source: string;
}

export interface ThermalSensor {
  id: string;
  label: string;
  celsius: number;
  source: string;
}

export interface PerformanceDetails {
  gpu: MeasuredValue<string>;
  vramBytes: MeasuredValue<number>;
  temperatureCelsius: MeasuredValue<number>;
  thermalSensors: ThermalSensor[];
}

export interface NetworkAdapter {
  name: string;
  description: string;
  status: string;
  hardwareInterface: boolean;
  linkSpeedBps: MeasuredValue<number>;
  receivedBps: MeasuredValue<number>;
  sentBps: MeasuredValue<number>;
}

export interface PhysicalDisk {
  index: number;
  model: string;
  mediaType: string;
  busType: string;
  sizeBytes: MeasuredValue<number>;
  health: MeasuredValue<string>;
  temperatureCelsius: MeasuredValue<number>;
}

export interface DeviceSnapshot {
  adapters: MeasuredValue<NetworkAdapter[]>;
  disks: MeasuredValue<PhysicalDisk[]>;
  volumes: SystemDrive[];
}

export interface AudioDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface AudioDeviceList {
  input: AudioDevice[];
  output: AudioDevice[];
  inputDefaultId: string | null;
  outputDefaultId: string | null;
  unavailableReason: string | null;
}

export interface AudioAppSession {
  appName: string;
  displayName: string;
  processIds: number[];
  sessionCount: number;
  volume: number;
  muted: boolean;
  isSystemSounds: boolean;
  icon: string | null;
}

export interface AudioMixer {
  deviceId: string | null;
  deviceName: string | null;
  masterVolume: number | null;
  masterMuted: boolean | null;
  apps: AudioAppSession[];
  unavailableReason: string | null;
}

export interface DiskItemNode {
  id: string;
  name: string;
  path: string;
  sizeBytes: number;
  fileCount: number;
  dirCount: number;
  isDir: boolean;
  modifiedAtUnixMs: number | null;
  children: DiskItemNode[];
}

export interface CachedDiskScan {
  result: DiskItemNode;
  completedAtUnixMs: number;
  durationMs: number;
  isPartial: boolean;
  itemsScanned: number;
  stopReason: string | null;
  treeVersion: number;
}

export interface DiskScanProgress {
  itemsScanned: number;
  totalBytesScanned: number;
  currentPath: string;
  partialResult?: DiskItemNode;
}

export interface DiskScanState {
  isScanning: boolean;
  progress: DiskScanProgress | null;
  result: DiskItemNode | null;
  error: string | null;
}

export interface SystemDrive {
  path: string;
  label: string;
  totalBytes: number | null;
  freeBytes: number | null;
}

export interface CleanupItem {
  path: string;
  name: string;
  sizeBytes: number;
  isDir: boolean;
  modifiedAtUnixMs: number | null;
}

export interface CleanupCategory {
  id: string;
  name: string;
  description: string;
  recommended: boolean;
  availableBytes: number;
  itemCount: number;
  isPartial: boolean;
  unavailableReason: string | null;
  largestItems: CleanupItem[];
}

export interface CleanupReport {
  categories: CleanupCategory[];
  scannedAtUnixMs: number;
}

export interface CleanupResult {
  reclaimedBytes: number;
  deletedFiles: number;
  deletedDirectories: number;
  skippedItems: number;
}

export interface RecentFile {
  path: string;
  name: string;
  category: string;
  sizeBytes: number;
  modifiedAtUnixMs: number;
}

export interface RecentFilesQuery {
  query?: string | null;
  category?: string | null;
  limit?: number | null;
}

export interface InstalledApp {
  id: string;
  hive: string;
  view: string;
  registryPath: string;
  displayName: string;
  publisher: string | null;
  version: string | null;
  installDate: string | null;
  installLocation: string | null;
  estimatedSizeKb: number | null;
  uninstallString: string | null;
  isMsi: boolean;
}

export interface InstalledAppsReport {
  apps: InstalledApp[];
  totalCount: number;
  partialReason: string | null;
  scannedRoots: number;
  collectedAtUnixMs: number;
}

export interface RegistryResidue {
  id: string;
  hive: string;
  view: string;
  path: string;
  reason: string;
  confidence: string;
  exists: boolean;
  blockedReason: string | null;
}

export interface ResidueFolderNode {
  id: string;
  name: string;
  kind: "folder" | "file";
  path: string;
  sizeBytes?: number;
  childCount?: number;
  children?: ResidueFolderNode[];
  blockedReason?: string;
  truncated?: string;
}

export interface ResidueReport {
  appId: string;
  displayName: string;
  publisher: string | null;
  version: string | null;
  uninstallString: string | null;
  installLocation: string | null;
  isMsi: boolean;
  registryKeys: RegistryResidue[];
  folders: ResidueFolderNode[];
  skippedReason: string | null;
}

export interface UninstallSessionInfo {
  token: string;
  targets: ResidueReport;
  elevated: boolean;
  restorePointSupported: boolean;
  restorePointUnavailableReason: string | null;
  startedAtUnixMs: number;
}

export interface UninstallCapabilities {
  elevated: boolean;
  restorePointSupported: boolean;
  restorePointUnavailableReason: string | null;
  verificationAvailable: boolean;
}

export interface RestorePointResult {
  created: boolean;
  verified: boolean;
  sequenceNumber: number;
  description: string;
  unavailableReason: string | null;
}

export interface UninstallRunResult {
  started: boolean;
  exitCode: number | null;
  timedOut: boolean;
  entryRemoved: boolean;
  detectionNote: string | null;
  messages: string[];
  restorePoint: RestorePointResult | null;
  targets: ResidueReport;
  finishedAtUnixMs: number;
}

export interface ResidueCleanupItem {
  id: string;
  path: string;
  removed: boolean;
  freedBytes: number | null;
  message: string;
}

export interface ResidueCleanupResult {
  registrySelected: number;
  registryRemoved: number;
  folderSelected: number;
  folderRemoved: number;
  freedBytes: number;
  items: ResidueCleanupItem[];
  finishedAtUnixMs: number;
}

export interface ServiceInfo {
  name: string;
  displayName: string;
  state: string;
  stateCode: number;
  startType: string;
  startTypeCode: number;
  processId: number | null;
  executablePath: string | null;
  icon: string | null;
  startName: string | null;
  isUserService: boolean;
  category: string;
  publisher: string | null;
  suspicionReasons: string[];
}

export interface ServicesSummary {
  services: ServiceInfo[];
  runningCount: number;
  stoppedCount: number;
  pausedCount: number;
  totalCount: number;
  unavailableReason: string | null;
  collectedAtUnixMs: number;
}

export interface StartupItem {
  name: string;
  command: string;
  origin: string;
  enabled: boolean;
  canChange: boolean;
  unavailableReason: string | null;
  impact: string;
  startupTimeMs: number | null;
  icon: string | null;
}

export interface StartupRegistration {
  enabled: boolean;
  command: string | null;
}

export interface PendingUpdate {
  id: string;
  name: string;
  currentVersion: string;
  availableVersion: string;
  source: string;
  canUpgrade: boolean;
  unavailableReason: string | null;
}

export interface PendingUpdatesReport {
  updates: PendingUpdate[];
  totalCount: number;
  unavailableReason: string | null;
  collectedAtUnixMs: number;
}

export interface UpgradeProgress {
  id: string;
  phase: "started" | "log" | "timeout" | "finished" | "failed";
  line: string;
}

export interface QuotaWindow {
  id: string;
  label: string;
  usedPercent: number | null;
  remainingPercent: number | null;
  windowMinutes: number | null;
  resetsAtUnixSeconds: number | null;
  resetDescription: string | null;
  unavailableReason: string | null;
}

export interface ProviderUsage {
  id: string;
  provider: string;
  subtitle: string;
  plan: string | null;
  environment: string | null;
  status: string;
  windows: QuotaWindow[];
  creditsRemaining: number | null;
  creditsTotal: number | null;
  creditsUsed: number | null;
  resetCreditsAvailable: number | null;
  sampledAtUnixMs: number | null;
  source: string;
  unavailableReason: string | null;
  disabled: boolean;
}

export interface SubscriptionUsageReport {
  providers: ProviderUsage[];
  sampledAtUnixMs: number;
  durationMs: number;
  privacyNote: string;
  scanStatus: string;
}

export interface SubscriptionSettings {
  openrouterConfigured: boolean;
  openrouterMasked: string | null;
  opencodeGoConfigured: boolean;
  opencodeGoMasked: string | null;
  disabledProviders: string[];
  providerOrder: string[];
}

export interface QuotaHistoryPoint {
  providerId: string;
  windowId: string;
  label: string;
  usedPercent: number | null;
  remainingPercent: number | null;
  creditsRemaining: number | null;
  sampledAtUnixMs: number;
}

export interface QuotaHistoryResponse {
  points: QuotaHistoryPoint[];
  retainedDays: number;
}

export interface CommandMap {
  exit_app: { args: Record<string, never>; reply: never };
  frontend_ready: { args: Record<string, never>; reply: null };
  get_current_window_label: { args: Record<string, never>; reply: string };
  is_current_window_foreground: { args: Record<string, never>; reply: boolean };
  minimize_to_tray: { args: Record<string, never>; reply: null };
  minimize_to_tray_and_remember: { args: Record<string, never>; reply: null };
  show_main_window: { args: Record<string, never>; reply: null };
  hide_tray_flyout: { args: Record<string, never>; reply: null };
  get_minimize_on_close: { args: Record<string, never>; reply: boolean };
  toggle_tray_flyout: { args: Record<string, never>; reply: null };
  set_tray_icon_theme: { args: { theme: string }; reply: null };
  get_debug_log: { args: Record<string, never>; reply: AuditEntry[] };
  get_debug_mode: { args: Record<string, never>; reply: boolean };
  set_debug_mode: { args: { enabled: boolean }; reply: boolean };
  clear_debug_log: { args: Record<string, never>; reply: null };
  get_debug_audit_info: { args: Record<string, never>; reply: AuditStatus };
  record_client_error: { args: { message: string; componentStack: string }; reply: null };
  get_system_overview: { args: Record<string, never>; reply: SystemOverview };
  terminate_process: { args: { id: number }; reply: null };
  get_performance_details: { args: Record<string, never>; reply: PerformanceDetails };
  get_performance_devices: { args: Record<string, never>; reply: DeviceSnapshot };
  get_audio_devices: { args: Record<string, never>; reply: AudioDeviceList };
  set_default_audio_device: { args: { direction: string; deviceId: string }; reply: AudioDeviceList };
  get_audio_mixer: { args: { deviceId?: string | null }; reply: AudioMixer };
  set_audio_mixer_master: { args: { deviceId?: string | null; volume?: number | null; muted?: boolean | null }; reply: AudioMixer };
  set_audio_mixer_app_muted: { args: { deviceId?: string | null; appName: string; muted: boolean }; reply: AudioMixer };
  set_audio_mixer_app_volume: { args: { deviceId?: string | null; appName: string; volume: number }; reply: AudioMixer };
  start_disk_scan: { args: { path: string; maxDepth?: number | null }; reply: DiskItemNode };
  cancel_disk_scan: { args: Record<string, never>; reply: boolean };
  is_disk_scanning: { args: Record<string, never>; reply: boolean };
  get_disk_scan_state: { args: Record<string, never>; reply: DiskScanState };
  get_cached_disk_scan: { args: Record<string, never>; reply: CachedDiskScan | null };
  get_system_drives: { args: Record<string, never>; reply: SystemDrive[] };
  open_disk_item: { args: { path: string; reveal: boolean }; reply: null };
  analyze_disk_cleanup: { args: Record<string, never>; reply: CleanupReport };
  clean_disk_categories: { args: { categoryIds: string[] }; reply: CleanupResult };
  list_recent_files: { args: { query?: RecentFilesQuery | null }; reply: RecentFile[] };
  refresh_recent_files: { args: Record<string, never>; reply: RecentFile[] };
  open_recent_file: { args: { path: string }; reply: null };
  open_recent_file_location: { args: { path: string }; reply: null };
  get_custom_scan_folders: { args: Record<string, never>; reply: string[] };
  add_custom_scan_folder: { args: { path: string }; reply: string[] };
  remove_custom_scan_folder: { args: { path: string }; reply: string[] };
  list_installed_apps: { args: { forceRefresh?: boolean | null }; reply: InstalledAppsReport };
  get_uninstall_capabilities: { args: Record<string, never>; reply: UninstallCapabilities };
  start_uninstall_session: { args: { appId: string }; reply: UninstallSessionInfo };
  run_app_uninstaller: { args: { sessionToken: string; createRestorePoint?: boolean | null }; reply: UninstallRunResult };
  cleanup_uninstall_residue: { args: { sessionToken: string; registryIds: string[]; folderPaths: string[] }; reply: ResidueCleanupResult };
  cancel_uninstall_session: { args: { sessionToken: string }; reply: boolean };
  create_system_restore_point: { args: { description: string }; reply: RestorePointResult };
  list_windows_services: { args: { forceRefresh?: boolean | null }; reply: ServicesSummary };
  set_windows_service_state: { args: { name: string; action: string }; reply: ServicesSummary };
  list_startup_items: { args: Record<string, never>; reply: StartupItem[] };
  set_startup_item_enabled: { args: { name: string; origin: string; enabled: boolean }; reply: StartupItem };
  get_startup_registration: { args: Record<string, never>; reply: StartupRegistration };
  set_startup_registration: { args: { enabled: boolean }; reply: StartupRegistration };
  list_pending_updates: { args: { forceRefresh?: boolean | null }; reply: PendingUpdatesReport };
  upgrade_winget_package: { args: { id: string }; reply: string };
  upgrade_all_winget_packages: { args: Record<string, never>; reply: string };
  is_upgrade_running: { args: Record<string, never>; reply: boolean };
  get_subscription_usage: { args: { forceRefresh?: boolean | null }; reply: SubscriptionUsageReport };
  get_subscription_settings: { args: Record<string, never>; reply: SubscriptionSettings };
  set_provider_order: { args: { order: string[] }; reply: SubscriptionSettings };
  set_provider_enabled: { args: { providerId: string; enabled: boolean }; reply: SubscriptionSettings };
  set_openrouter_api_key: { args: { apiKey: string }; reply: SubscriptionSettings };
  clear_openrouter_api_key: { args: Record<string, never>; reply: SubscriptionSettings };
  set_opencode_go_api_key: { args: { apiKey: string }; reply: SubscriptionSettings };
  clear_opencode_go_api_key: { args: Record<string, never>; reply: SubscriptionSettings };
  get_quota_history: { args: { providerId?: string | null; windowId?: string | null; days?: number | null; sinceUnixMs?: number | null }; reply: QuotaHistoryResponse };
}

export interface EventMap {
  "ondra://foreground-changed": boolean;
  "ondra://close-requested": CloseRequest | null;
  "ondra://audio-changed": null;
  "ondra://disk-scan-progress": DiskScanProgress;
  "winget-upgrade-progress": UpgradeProgress;
  "ondra://subscription-usage-updated": SubscriptionUsageReport;
}

function isJsonObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function isSubscriptionUsageReport(value: unknown): value is SubscriptionUsageReport {
  return (
    isJsonObject(value) &&
    (Array.isArray(value.providers) && value.providers.every((item) => isProviderUsage(item))) &&
    typeof value.sampledAtUnixMs === "number" &&
    typeof value.durationMs === "number" &&
    typeof value.privacyNote === "string" &&
    typeof value.scanStatus === "string"
  );
}

export function isProviderUsage(value: unknown): value is ProviderUsage {
  return (
    isJsonObject(value) &&
    typeof value.id === "string" &&
    typeof value.provider === "string" &&
    typeof value.subtitle === "string" &&
    (typeof value.plan === "string" || value.plan === null) &&
    (typeof value.environment === "string" || value.environment === null) &&
    typeof value.status === "string" &&
    (Array.isArray(value.windows) && value.windows.every((item) => isQuotaWindow(item))) &&
    (typeof value.creditsRemaining === "number" || value.creditsRemaining === null) &&
    (typeof value.creditsTotal === "number" || value.creditsTotal === null) &&
    (typeof value.creditsUsed === "number" || value.creditsUsed === null) &&
    (typeof value.resetCreditsAvailable === "number" || value.resetCreditsAvailable === null) &&
    (typeof value.sampledAtUnixMs === "number" || value.sampledAtUnixMs === null) &&
    typeof value.source === "string" &&
    (typeof value.unavailableReason === "string" || value.unavailableReason === null) &&
    typeof value.disabled === "boolean"
  );
}

export function isAudioDeviceList(value: unknown): value is AudioDeviceList {
  return (
    isJsonObject(value) &&
    (Array.isArray(value.input) && value.input.every((item) => isAudioDevice(item))) &&
    (Array.isArray(value.output) && value.output.every((item) => isAudioDevice(item))) &&
    (typeof value.inputDefaultId === "string" || value.inputDefaultId === null) &&
    (typeof value.outputDefaultId === "string" || value.outputDefaultId === null) &&
    (typeof value.unavailableReason === "string" || value.unavailableReason === null)
  );
}

export function isAudioMixer(value: unknown): value is AudioMixer {
  return (
    isJsonObject(value) &&
    (typeof value.deviceId === "string" || value.deviceId === null) &&
    (typeof value.deviceName === "string" || value.deviceName === null) &&
    (typeof value.masterVolume === "number" || value.masterVolume === null) &&
    (typeof value.masterMuted === "boolean" || value.masterMuted === null) &&
    (Array.isArray(value.apps) && value.apps.every((item) => isAudioAppSession(item))) &&
    (typeof value.unavailableReason === "string" || value.unavailableReason === null)
  );
}

export function isQuotaWindow(value: unknown): value is QuotaWindow {
  return (
    isJsonObject(value) &&
    typeof value.id === "string" &&
    typeof value.label === "string" &&
    (typeof value.usedPercent === "number" || value.usedPercent === null) &&
    (typeof value.remainingPercent === "number" || value.remainingPercent === null) &&
    (typeof value.windowMinutes === "number" || value.windowMinutes === null) &&
    (typeof value.resetsAtUnixSeconds === "number" || value.resetsAtUnixSeconds === null) &&
    (typeof value.resetDescription === "string" || value.resetDescription === null) &&
    (typeof value.unavailableReason === "string" || value.unavailableReason === null)
  );
}

export function isAudioDevice(value: unknown): value is AudioDevice {
  return (
    isJsonObject(value) &&
    typeof value.id === "string" &&
    typeof value.name === "string" &&
    typeof value.isDefault === "boolean"
  );
}

export function isAudioAppSession(value: unknown): value is AudioAppSession {
  return (
    isJsonObject(value) &&
    typeof value.appName === "string" &&
    typeof value.displayName === "string" &&
    (Array.isArray(value.processIds) && value.processIds.every((item) => typeof item === "number")) &&
    typeof value.sessionCount === "number" &&
    typeof value.volume === "number" &&
    typeof value.muted === "boolean" &&
    typeof value.isSystemSounds === "boolean" &&
    (typeof value.icon === "string" || value.icon === null)
  );
}
