/*
 * Holds the two tables that describe the data shared with the page: the record schemas, made at
 * run time by core::schema_of for each listed type, and the events, fixed at compile time as pairs
 * of a name and a function that writes the payload's type. Both are handed out as spans over
 * static storage, so callers read them without owning or freeing anything. The records are built
 * on the first request and reused afterwards, while the events need no building. A type or event
 * reaches the readers of these tables only by being listed here by hand.
 */
#include "shell/contract.hpp"

#include <vector>

#include "core/numbers.hpp"
#include "monitor/audio.hpp"
#include "monitor/performance.hpp"
#include "monitor/performance_devices.hpp"
#include "monitor/process_group.hpp"
#include "monitor/system_overview.hpp"
#include "platform/system_drives.hpp"
#include "services/app_updates.hpp"
#include "services/services.hpp"
#include "services/startup.hpp"
#include "services/startup_inventory.hpp"
#include "shell/audit_log.hpp"
#include "shell/tray.hpp"
#include "shell/window_rules.hpp"
#include "storage/disk_cleanup.hpp"
#include "storage/disk_scan_progress.hpp"
#include "storage/disk_tree.hpp"
#include "storage/recent_files.hpp"
#include "uninstall/installed.hpp"
#include "uninstall/residue.hpp"
#include "uninstall/residue_cleanup.hpp"
#include "uninstall/restore_points.hpp"
#include "uninstall/runner.hpp"
#include "uninstall/session.hpp"
#include "usage/provider_settings.hpp"
#include "usage/quota_history.hpp"
#include "usage/records.hpp"
#include "usage/store.hpp"

namespace ondra::shell {

namespace {

// Grouped by the subsystem that writes them; a record comes after the records it holds.
std::vector<core::RecordSchema> every_record() {
  // The generic MeasuredValue is entered once, with core::TypeParameter as its argument, rather
  // than once for each value type. Every call builds a new vector, so the caller has to keep the
  // result.
  return {
      core::schema_of<core::MeasuredValue<core::TypeParameter>>(),
      core::schema_of<AuditEntry>(),
      core::schema_of<AuditStatus>(),
      core::schema_of<CloseRequest>(),
      core::schema_of<monitor::TopProcess>(),
      core::schema_of<monitor::SystemOverview>(),
      core::schema_of<monitor::ThermalSensor>(),
      core::schema_of<monitor::PerformanceDetails>(),
      core::schema_of<monitor::NetworkAdapter>(),
      core::schema_of<monitor::PhysicalDisk>(),
      core::schema_of<monitor::DeviceSnapshot>(),
      core::schema_of<monitor::AudioDevice>(),
      core::schema_of<monitor::AudioDeviceList>(),
      core::schema_of<monitor::AudioAppSession>(),
      core::schema_of<monitor::AudioMixer>(),
      core::schema_of<storage::DiskItemNode>(),
      core::schema_of<storage::CachedDiskScan>(),
      core::schema_of<storage::DiskScanProgress>(),
      core::schema_of<storage::DiskScanState>(),
      core::schema_of<platform::SystemDrive>(),
      core::schema_of<storage::CleanupItem>(),
      core::schema_of<storage::CleanupCategory>(),
      core::schema_of<storage::CleanupReport>(),
      core::schema_of<storage::CleanupResult>(),
      core::schema_of<storage::RecentFile>(),
      core::schema_of<storage::RecentFilesQuery>(),
      core::schema_of<uninstall::InstalledApp>(),
      core::schema_of<uninstall::InstalledAppsReport>(),
      core::schema_of<uninstall::RegistryResidue>(),
      core::schema_of<uninstall::ResidueFolderNode>(),
      core::schema_of<uninstall::ResidueReport>(),
      core::schema_of<uninstall::UninstallSessionInfo>(),
      core::schema_of<uninstall::UninstallCapabilities>(),
      core::schema_of<uninstall::RestorePointResult>(),
      core::schema_of<uninstall::UninstallRunResult>(),
      core::schema_of<uninstall::ResidueCleanupItem>(),
      core::schema_of<uninstall::ResidueCleanupResult>(),
      core::schema_of<services::ServiceInfo>(),
      core::schema_of<services::ServicesSummary>(),
      core::schema_of<services::StartupItem>(),
      core::schema_of<services::StartupRegistration>(),
      core::schema_of<services::PendingUpdate>(),
      core::schema_of<services::PendingUpdatesReport>(),
      core::schema_of<services::UpgradeProgress>(),
      core::schema_of<usage::QuotaWindow>(),
      core::schema_of<usage::ProviderUsage>(),
      core::schema_of<usage::SubscriptionUsageReport>(),
      core::schema_of<usage::SubscriptionSettings>(),
      core::schema_of<usage::QuotaHistoryPoint>(),
      core::schema_of<usage::QuotaHistoryResponse>(),
  };
}

// T is deduced from the event's own declaration, so the payload type in the table cannot drift
// from the declared one.
template <class T>
constexpr EventSpec event(const core::PageEvent<T>& declared) {
  // Only the address of page_type<T> is stored; the string is made when payload() is called, which
  // lets the table be constexpr. The name is a view, so its characters must outlive the table.
  return {declared.name, &core::page_type<T>};
}

constexpr EventSpec kEvents[] = {
    event(kForegroundChangedEvent),
    event(kCloseRequestedEvent),
    event(kAudioChangedEvent),
    event(storage::kDiskScanProgressEvent),
    event(services::kUpgradeProgressEvent),
    event(usage::kUsageUpdatedEvent),
};

}  // namespace

std::span<const core::RecordSchema> record_schemas() {
  // A local static is built on the first call, once even if several threads arrive together, and
  // does not depend on the order in which other files' statics are initialised.
  static const std::vector<core::RecordSchema> records = every_record();
  // The span points into the vector's buffer, which stays put because the vector is const and
  // never grows.
  return records;
}
std::span<const EventSpec> event_specs() { return kEvents; }

}  // namespace ondra::shell
