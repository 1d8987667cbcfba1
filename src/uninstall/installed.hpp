#pragma once
// The programs Windows records as installed: the entries of every Uninstall key (HKLM,
// HKCU and each loaded user profile), merged, without repeats, in name order, and the last
// report kept for 30 seconds.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/list_cache.hpp"
#include "core/record.hpp"
#include "core/time.hpp"
#include "uninstall/registry.hpp"

namespace ondra::uninstall {

inline constexpr std::string_view kUninstallKeyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct InstalledApp {
  std::string id;  // location id of the entry's own key
  std::string hive;
  std::string view;
  std::string registry_path;
  std::string display_name;
  std::optional<std::string> publisher;
  std::optional<std::string> version;
  std::optional<std::string> install_date;
  std::optional<std::string> install_location;
  std::optional<std::uint32_t> estimated_size_kb;
  std::optional<std::string> uninstall_string;
  bool is_msi = false;
};

struct InstalledAppsReport {
  std::vector<InstalledApp> apps;
  std::optional<std::string> partial_reason;
  std::uint32_t scanned_roots = 0;
  std::uint64_t collected_at_unix_ms = 0;
};

// Each field always written, null where absent. The count beside the list is the list's
// length, so the two cannot disagree.
constexpr auto record_table(const InstalledApp*) {
  using R = InstalledApp;
  return core::record<R>("InstalledApp", core::field("id", &R::id), core::field("hive", &R::hive),
                         core::field("view", &R::view), core::field("registryPath", &R::registry_path),
                         core::field("displayName", &R::display_name), core::field("publisher", &R::publisher),
                         core::field("version", &R::version), core::field("installDate", &R::install_date),
                         core::field("installLocation", &R::install_location),
                         core::field("estimatedSizeKb", &R::estimated_size_kb),
                         core::field("uninstallString", &R::uninstall_string), core::field("isMsi", &R::is_msi));
}
constexpr auto record_table(const InstalledAppsReport*) {
  using R = InstalledAppsReport;
  return core::record<R>("InstalledAppsReport", core::field("apps", &R::apps),
                         core::computed<R>("totalCount", [](const R& report) { return report.apps.size(); }),
                         core::field("partialReason", &R::partial_reason),
                         core::field("scannedRoots", &R::scanned_roots),
                         core::field("collectedAtUnixMs", &R::collected_at_unix_ms));
}
using core::to_json;

inline constexpr std::string_view kInstalledScanInterruptedText = "A leitura dos instalados foi interrompida";

// One entry, or nothing when it cannot be read or is hidden (no name, a system component,
// an update that names its parent).
std::optional<InstalledApp> read_uninstall_entry(Registry& registry, RegistryHive hive, RegistryView view,
                                                 const std::string& key_path);

bool is_msi_uninstall_command(const std::optional<std::string>& command);

// The first entry of each (name, view, uninstall command) without regard to case, blank
// names dropped, in the given order.
std::vector<InstalledApp> keep_unique_installed_apps(std::vector<InstalledApp> apps);

// Stable, by the lower-case display name's bytes.
void sort_installed_apps(std::vector<InstalledApp>& apps);

InstalledAppsReport scan_installed_apps(Registry& registry);

// One Uninstall entry as written, hidden or not (a system component, an update of another
// entry, a bundle's own MSI packages): what the rules that keep other programs' folders and
// keys read. Values are as registered (unexpanded).
struct UninstallEntry {
  std::string id;
  std::string key_name;
  std::optional<std::string> display_name;
  std::optional<std::string> publisher;
  std::optional<std::string> parent_key_name;
  std::optional<std::string> release_type;
  std::optional<std::string> install_location;
  std::optional<std::string> uninstall_string;
  std::optional<std::string> quiet_uninstall_string;
  std::optional<std::string> display_icon;
};

// Every entry of every Uninstall key (HKLM in both views, HKCU, each loaded user profile),
// read afresh: nothing cached, nothing merged.
std::vector<UninstallEntry> read_every_uninstall_entry(Registry& registry);

// The last report and when it was stored; fresh for 30 seconds. One scan at a time: callers
// that need one while another runs join it (core::ListCache), and a scan begun before a
// clearing (an uninstall) is not kept.
class InstalledAppsCache {
 public:
  InstalledAppsCache();
  std::optional<InstalledAppsReport> fresh(core::Instant now) const;
  void store(InstalledAppsReport report, core::Instant now);
  void clear();
  // The fresh report unless `force_refresh`, else the one `scan` makes (or the scan running).
  std::optional<InstalledAppsReport> get(bool force_refresh, const std::function<InstalledAppsReport()>& scan);

 private:
  core::ListCache<InstalledAppsReport> cache_;
};

// The process's own cache.
InstalledAppsCache& installed_apps_cache();

// The command's body: the cached report unless a refresh is forced, else a scan on the
// pool for blocking work (its interruption gives the fallback report), stored and answered.
InstalledAppsReport list_installed_apps(Registry& registry, InstalledAppsCache& cache, bool force_refresh);

// For callers already on a blocking worker: the cached report, else a scan stored now.
InstalledAppsReport installed_apps_cached_or_scan(Registry& registry, InstalledAppsCache& cache);

std::optional<InstalledApp> find_installed_app(Registry& registry, InstalledAppsCache& cache, const std::string& id);

}  // namespace ondra::uninstall
