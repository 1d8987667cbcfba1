/*
 * Reads the registry's uninstall keys for the machine, the current user and the loaded user
 * profiles, and turns them into two kinds of list. The report for display goes through
 * scan_installed_apps, which gathers entries and problems in one ScanState, filters them, drops
 * duplicates and sorts; the raw list from read_every_uninstall_entry skips those steps. A root
 * that cannot be read does not stop a scan, and recorded problems become the report's partial
 * reason. Callers reach the report through an InstalledAppsCache, where list_installed_apps and
 * find_installed_app share the same stored scan. Both lists build ids with registry_location_id,
 * so their entries can be matched.
 */
#include "uninstall/installed.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "core/runtime.hpp"
#include "core/text.hpp"
#include "platform/text_case.hpp"
#include "uninstall/command_line.hpp"

namespace ondra::uninstall {

namespace {

constexpr auto kCacheFreshFor = std::chrono::seconds(30);

// Names compared and sorted without regard to letter case.
std::string lower_case(std::string_view text) { return platform::lower_case_full(text); }

// The text is one Portuguese sentence that `what` completes, so a caller must pass a feminine
// participle such as "aberta" or "enumerada".
std::string open_problem(RegistryHive hive, RegistryView view, std::string_view what, std::uint32_t code) {
  return std::string(hive_text(hive)) + " (visão " + std::string(view_text(view)) + ") não pôde ser " +
         std::string(what) + " (código " + std::to_string(code) + ")";
}

// What one scan gathers, passed by reference through the helpers. It holds only a reference to the
// registry, which must outlive it.
struct ScanState {
  Registry& registry;
  std::vector<InstalledApp> apps;
  std::vector<std::string> problems;
  std::uint32_t roots = 0;
};

void read_entries(ScanState& scan, RegistryHive hive, RegistryView view, const std::string& key_path,
                  const std::vector<std::string>& names) {
  for (const auto& name : names) {
    // The entry's id would read back as another key: the bar separates the id's parts.
    if (name.find('|') != std::string::npos) continue;
    // An empty result means the key could not be opened or is not to be listed; neither counts as
    // a problem of the scan.
    if (auto app = read_uninstall_entry(scan.registry, hive, view, key_path + "\\" + name))
      scan.apps.push_back(std::move(*app));
  }
}

void scan_hive(ScanState& scan, RegistryHive hive, RegistryView view) {
  const std::string path(kUninstallKeyPath);
  auto opened = open_registry_key(scan.registry, hive, path, view);
  if (!opened.key) {
    // A hive without an uninstall key simply has no programs there, so a missing key is not
    // reported; another error code is, because programs may then be absent from the list.
    if (opened.code != platform::kErrorFileNotFound)
      scan.problems.push_back(open_problem(hive, view, "aberta", opened.code));
    return;
  }
  auto subkeys = list_registry_subkeys(*opened.key);
  if (subkeys.code != platform::kRegistryOk) {
    scan.problems.push_back(open_problem(hive, view, "enumerada", subkeys.code));
    return;
  }
  ++scan.roots;
  read_entries(scan, hive, view, path, subkeys.names);
}

// Security identifiers of ordinary local and domain accounts start this way. The test leaves out
// .DEFAULT and service accounts such as S-1-5-18.
bool is_user_profile(std::string_view sid) { return sid.size() >= 9 && sid.starts_with("S-1-5-21-"); }

void scan_profile(ScanState& scan, const std::string& sid) {
  const std::string path = sid + "\\" + std::string(kUninstallKeyPath);
  // A user's SOFTWARE branch is one key in both registry views on 64-bit Windows: reading
  // its 32-bit view again would list every per-user program twice.
  const RegistryView view = RegistryView::bits64;
  auto opened = open_registry_key(scan.registry, RegistryHive::hku, path, view);
  // Not reported as a problem: a profile need not have an uninstall key, and the per-user _Classes
  // keys, which also pass the prefix test, normally have none.
  if (!opened.key) return;
  ++scan.roots;
  auto subkeys = list_registry_subkeys(*opened.key);
  if (subkeys.code != platform::kRegistryOk) {
    scan.problems.push_back("Perfil " + sid + " não pôde ser enumerado (código " + std::to_string(subkeys.code) + ")");
    return;
  }
  read_entries(scan, RegistryHive::hku, view, path, subkeys.names);
}

void scan_profiles(ScanState& scan) {
  std::vector<std::string> sids;
  {
    // The block limits the life of the opened HKU key: the names are moved out first, and the
    // profiles are read after it is gone.
    auto users = open_registry_key(scan.registry, RegistryHive::hku, "", RegistryView::bits64);
    if (!users.key) {
      scan.problems.push_back("HKU não pôde ser aberta (código " + std::to_string(users.code) +
                              "); perfis podem faltar");
      return;
    }
    auto subkeys = list_registry_subkeys(*users.key);
    if (subkeys.code != platform::kRegistryOk) return;
    sids = std::move(subkeys.names);
  }
  for (const auto& sid : sids)
    if (is_user_profile(sid)) scan_profile(scan, sid);
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string joined;
  for (const auto& piece : pieces) {
    if (!joined.empty()) joined += separator;
    joined += piece;
  }
  return joined;
}

// Tells whether one piece of a command is an install or uninstall switch of msiexec. It takes its
// own copy because it strips quotes and lowers the case in place.
bool is_msi_option(std::string piece) {
  while (!piece.empty() && piece.front() == '"') piece.erase(piece.begin());
  while (!piece.empty() && piece.back() == '"') piece.pop_back();
  piece = core::to_lower_ascii(piece);
  if (piece.empty() || piece.front() != '/') return false;
  const std::string_view option = std::string_view(piece).substr(1);
  for (std::string_view name : {"i", "x", "uninstall"}) {
    if (!option.starts_with(name)) continue;
    if (option.size() == name.size()) return true;
    // The name must be the whole option or be followed by "=" or "{". So /X{1234} matches through
    // "x", while /install begins with "i" but goes on with "n", fits no other name and is refused.
    const char next = option[name.size()];
    if (next == '=' || next == '{') return true;
  }
  return false;
}

}  // namespace

// Builds the app to display from one key, or nothing when it should not be listed: no display
// name, marked as a system component, or belonging to a parent entry. Absent optional values stay
// empty and do not drop the entry.
std::optional<InstalledApp> read_uninstall_entry(Registry& registry, RegistryHive hive, RegistryView view,
                                                 const std::string& key_path) {
  auto opened = open_registry_key(registry, hive, key_path, view);
  if (!opened.key) return std::nullopt;
  const RegistryKey& key = *opened.key;
  auto display_name = read_registry_string(key, "DisplayName");
  if (!display_name) return std::nullopt;
  // Only the value 1 hides an entry; with the value 0 it stays listed.
  if (read_registry_dword(key, "SystemComponent") == 1u) return std::nullopt;
  if (read_registry_string(key, "ParentKeyName")) return std::nullopt;

  InstalledApp app;
  // find_installed_app compares against this id, so hive, path and view must be the ones the key
  // was opened with.
  app.id = registry_location_id(hive, key_path, view);
  app.hive = hive_text(hive);
  app.view = view_text(view);
  app.registry_path = std::string(hive_text(hive)) + "\\" + key_path;
  app.display_name = std::move(*display_name);
  app.uninstall_string = read_registry_string(key, "UninstallString");
  app.publisher = read_registry_string(key, "Publisher");
  app.version = read_registry_string(key, "DisplayVersion");
  app.install_date = read_registry_string(key, "InstallDate");
  app.install_location = read_registry_string(key, "InstallLocation");
  app.estimated_size_kb = read_registry_dword(key, "EstimatedSize");
  // Must come after uninstall_string is filled, since the answer is taken from that field.
  app.is_msi = is_msi_uninstall_command(app.uninstall_string);
  return app;
}

// True when the program's text names msiexec and some piece of the command is one of its install
// or uninstall switches. Both are needed: MsiExec.exe /X{1234} passes, MsiExec.exe /quiet does
// not.
bool is_msi_uninstall_command(const std::optional<std::string>& command) {
  if (!command) return false;
  std::string_view program = *command;
  // With a quote present, only the text between the first two quotes is searched, so
  // "C:\Tools\setup.exe" /x msiexec is not taken for an MSI command. Without a quote the whole
  // command is searched.
  if (const std::size_t quote = program.find('"'); quote != std::string_view::npos) {
    program = program.substr(quote + 1);
    program = program.substr(0, program.find('"'));
  }
  if (core::to_lower_ascii(program).find("msiexec") == std::string::npos) return false;
  // This split pays no heed to quotes, so pieces can carry them at either end; is_msi_option
  // strips them.
  const auto pieces = split_at_white_space(*command);
  return std::any_of(pieces.begin(), pieces.end(),
                     [](std::string_view piece) { return is_msi_option(std::string(piece)); });
}

// Keeps the first app of each name, view and uninstall command, so the order of the input decides
// which id survives. Apps with a blank name are dropped.
std::vector<InstalledApp> keep_unique_installed_apps(std::vector<InstalledApp> apps) {
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  std::vector<InstalledApp> unique;
  for (auto& app : apps) {
    if (core::trim(app.display_name).empty()) continue;
    // The view is part of the key, so the 32-bit and 64-bit editions of one program both stay. A
    // missing uninstall command counts the same as an empty one.
    auto key = std::tuple(lower_case(app.display_name), app.view, lower_case(app.uninstall_string.value_or("")));
    if (seen.insert(std::move(key)).second) unique.push_back(std::move(app));
  }
  return unique;
}

// Sorts positions by lowered name and then moves the apps into that order, so each name is lowered
// once and not at every comparison.
void sort_installed_apps(std::vector<InstalledApp>& apps) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(apps.size());
  for (std::size_t i = 0; i < apps.size(); ++i) keys.emplace_back(lower_case(apps[i].display_name), i);
  // Only the names are compared; the stable sort leaves apps with equal names in the order they
  // came in.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<InstalledApp> sorted;
  sorted.reserve(apps.size());
  for (const auto& [name, index] : keys) sorted.push_back(std::move(apps[index]));
  apps = std::move(sorted);
}

InstalledAppsReport scan_installed_apps(Registry& registry) {
  ScanState scan{registry, {}, {}, 0};
  for (RegistryHive hive : {RegistryHive::hklm, RegistryHive::hkcu}) {
    scan_hive(scan, hive, RegistryView::bits64);
    // The same reason as for the profiles: HKCU's branch is shared between the views.
    if (hive == RegistryHive::hklm) scan_hive(scan, hive, RegistryView::bits32);
  }
  // The profiles must come last. The current user's branch is also visible under HKU, so those
  // programs are read a second time, and removing duplicates then keeps the HKCU copy with its id.
  scan_profiles(scan);

  InstalledAppsReport report;
  // Duplicates go before the sort, while the apps are still in scan order, because the first one
  // found is the one kept.
  report.apps = keep_unique_installed_apps(std::move(scan.apps));
  sort_installed_apps(report.apps);
  if (!scan.problems.empty()) report.partial_reason = join(scan.problems, "; ");
  report.scanned_roots = scan.roots;
  report.collected_at_unix_ms = core::now_unix_ms();
  return report;
}

namespace {

// Takes an entry without the filters of read_uninstall_entry: one with no display name or with a
// parent key is returned too, and those fields are there for the caller to judge.
std::optional<UninstallEntry> read_entry_as_written(Registry& registry, RegistryHive hive, RegistryView view,
                                                    const std::string& folder, const std::string& name) {
  // The same rule as in read_entries: a bar in the key name would break the id into the wrong
  // parts.
  if (name.find('|') != std::string::npos) return std::nullopt;
  const std::string key_path = folder + "\\" + name;
  auto opened = open_registry_key(registry, hive, key_path, view);
  if (!opened.key) return std::nullopt;
  const RegistryKey& key = *opened.key;
  UninstallEntry entry;
  entry.id = registry_location_id(hive, key_path, view);
  entry.key_name = name;
  entry.display_name = read_registry_string(key, "DisplayName");
  entry.publisher = read_registry_string(key, "Publisher");
  entry.parent_key_name = read_registry_string(key, "ParentKeyName");
  entry.release_type = read_registry_string(key, "ReleaseType");
  entry.install_location = read_registry_string(key, "InstallLocation");
  entry.uninstall_string = read_registry_string(key, "UninstallString");
  entry.quiet_uninstall_string = read_registry_string(key, "QuietUninstallString");
  entry.display_icon = read_registry_string(key, "DisplayIcon");
  return entry;
}

void read_entries_below(Registry& registry, RegistryHive hive, RegistryView view, const std::string& folder,
                        std::vector<UninstallEntry>& entries) {
  auto opened = open_registry_key(registry, hive, folder, view);
  // A folder that cannot be opened adds nothing, and no problem is recorded, since the raw list
  // has no place for one.
  if (!opened.key) return;
  for (const auto& name : list_registry_subkeys(*opened.key).names)
    if (auto entry = read_entry_as_written(registry, hive, view, folder, name)) entries.push_back(std::move(*entry));
}

}  // namespace

// Returns entries in a fixed order: machine 64-bit, machine 32-bit, current user, then profiles.
// Nothing is merged, so a program of the current user can appear twice, once under HKCU and once
// under HKU, with different ids.
std::vector<UninstallEntry> read_every_uninstall_entry(Registry& registry) {
  std::vector<UninstallEntry> entries;
  const std::string path(kUninstallKeyPath);
  read_entries_below(registry, RegistryHive::hklm, RegistryView::bits64, path, entries);
  read_entries_below(registry, RegistryHive::hklm, RegistryView::bits32, path, entries);
  read_entries_below(registry, RegistryHive::hkcu, RegistryView::bits64, path, entries);
  std::vector<std::string> sids;
  // If HKU cannot be opened, sids stays empty and the entries already read from the other hives
  // are still returned.
  if (auto users = open_registry_key(registry, RegistryHive::hku, "", RegistryView::bits64); users.key)
    sids = list_registry_subkeys(*users.key).names;
  for (const auto& sid : sids)
    if (is_user_profile(sid))
      read_entries_below(registry, RegistryHive::hku, RegistryView::bits64, sid + "\\" + path, entries);
  return entries;
}

// A scan ends when the registry has been read; the bound only keeps a joined caller from
// waiting on a registry that hangs.
constexpr auto kJoinBound = std::chrono::minutes(2);

InstalledAppsCache::InstalledAppsCache() : cache_(kCacheFreshFor, kJoinBound) {}

std::optional<InstalledAppsReport> InstalledAppsCache::fresh(core::Instant now) const { return cache_.fresh(now); }

// The caller hands over a finished report, so the generation given is the one current at this
// call, not one noted when a scan began.
void InstalledAppsCache::store(InstalledAppsReport report, core::Instant now) {
  (void)cache_.store(std::move(report), now, cache_.generation());
}

void InstalledAppsCache::clear() { cache_.clear(); }

std::optional<InstalledAppsReport> InstalledAppsCache::get(bool force_refresh,
                                                           const std::function<InstalledAppsReport()>& scan) {
  return cache_.get(force_refresh, scan);
}

// One cache for the whole process, made on the first call; C++ guarantees that concurrent first
// calls construct it only once.
InstalledAppsCache& installed_apps_cache() {
  static InstalledAppsCache cache;
  return cache;
}

namespace {

// An empty list with a partial reason, so a caller can tell a scan that did not finish from a
// machine without programs.
InstalledAppsReport interrupted_report() {
  InstalledAppsReport report;
  report.partial_reason = std::string(kInstalledScanInterruptedText);
  report.collected_at_unix_ms = core::now_unix_ms();
  return report;
}

}  // namespace

InstalledAppsReport list_installed_apps(Registry& registry, InstalledAppsCache& cache, bool force_refresh) {
  auto report = cache.get(force_refresh, [&registry] {
    // The scan goes through core::run_blocking, and an empty result from it becomes the
    // interrupted report. The lambdas hold the registry by reference, so it must stay alive while
    // the scan runs.
    auto scanned = core::run_blocking([&registry] { return scan_installed_apps(registry); });
    return scanned ? std::move(*scanned) : interrupted_report();
  });
  // The cache can also return nothing; the caller still gets a report, with the interruption as
  // its reason.
  return report ? std::move(*report) : interrupted_report();
}

// Uses the same cache as list_installed_apps but never forces a refresh, and runs the scan
// directly in the callback without core::run_blocking.
InstalledAppsReport installed_apps_cached_or_scan(Registry& registry, InstalledAppsCache& cache) {
  auto report = cache.get(false, [&registry] { return scan_installed_apps(registry); });
  return report ? std::move(*report) : interrupted_report();
}

// Searches the deduplicated report, possibly a cached one, for an exact id. The id of an entry
// dropped as a duplicate is therefore not found, such as the HKU copy of a program kept under
// HKCU.
std::optional<InstalledApp> find_installed_app(Registry& registry, InstalledAppsCache& cache, const std::string& id) {
  auto report = installed_apps_cached_or_scan(registry, cache);
  for (auto& app : report.apps)
    if (app.id == id) return std::move(app);
  return std::nullopt;
}

}  // namespace ondra::uninstall
