#include "shell/command_table.hpp"

#include <array>
#include <cstdint>

#include "core/runtime.hpp"
#include "shell/commands/handlers.hpp"

namespace ondra::shell {

namespace {

using enum ThreadKind;
using enum ArgType;

// The arguments of each command, in the order its handler decodes them.
constexpr ArgSpec kThemeArg[] = {{"theme", text}};
constexpr ArgSpec kEnabledArg[] = {{"enabled", boolean}};
constexpr ArgSpec kClientErrorArgs[] = {{"message", text}, {"componentStack", text}};
constexpr ArgSpec kProcessIdArg[] = {{"id", u32}};
constexpr ArgSpec kDefaultDeviceArgs[] = {{"direction", text}, {"deviceId", text}};
constexpr ArgSpec kMixerDeviceArg[] = {{"deviceId", text, true}};
constexpr ArgSpec kMixerMasterArgs[] = {{"deviceId", text, true}, {"volume", number, true}, {"muted", boolean, true}};
constexpr ArgSpec kMixerAppMutedArgs[] = {{"deviceId", text, true}, {"appName", text}, {"muted", boolean}};
constexpr ArgSpec kMixerAppVolumeArgs[] = {{"deviceId", text, true}, {"appName", text}, {"volume", number}};
constexpr ArgSpec kDiskScanArgs[] = {{"path", text}, {"maxDepth", u64, true}};
constexpr ArgSpec kOpenDiskItemArgs[] = {{"path", text}, {"reveal", boolean}};
constexpr ArgSpec kCategoryIdsArg[] = {{"categoryIds", texts}};
constexpr ArgSpec kRecentFilesQueryArg[] = {{"query", record, true, "RecentFilesQuery"}};
constexpr ArgSpec kPathArg[] = {{"path", text}};
constexpr ArgSpec kForceRefreshArg[] = {{"forceRefresh", boolean, true}};
constexpr ArgSpec kAppIdArg[] = {{"appId", text}};
constexpr ArgSpec kRunUninstallerArgs[] = {{"sessionToken", text}, {"createRestorePoint", boolean, true}};
constexpr ArgSpec kResidueCleanupArgs[] = {{"sessionToken", text}, {"registryIds", texts}, {"folderPaths", texts}};
constexpr ArgSpec kSessionTokenArg[] = {{"sessionToken", text}};
constexpr ArgSpec kDescriptionArg[] = {{"description", text}};
constexpr ArgSpec kServiceStateArgs[] = {{"name", text}, {"action", text}};
constexpr ArgSpec kStartupItemArgs[] = {{"name", text}, {"origin", text}, {"enabled", boolean}};
constexpr ArgSpec kPackageIdArg[] = {{"id", text}};
constexpr ArgSpec kProviderOrderArg[] = {{"order", texts}};
constexpr ArgSpec kProviderEnabledArgs[] = {{"providerId", text}, {"enabled", boolean}};
constexpr ArgSpec kApiKeyArg[] = {{"apiKey", text}};
constexpr ArgSpec kQuotaHistoryArgs[] = {
    {"providerId", text, true}, {"windowId", text, true}, {"days", u32, true}, {"sinceUnixMs", i64, true}};

// Every command of the page, grouped by the subsystem that owns its body, with what it answers.
constexpr CommandSpec kCommands[] = {
    {"exit_app", event_loop, &commands::exit_app, {}, "never"},
    {"frontend_ready", event_loop, &commands::frontend_ready, {}, "null"},
    {"get_current_window_label", event_loop, &commands::get_current_window_label, {}, "string"},
    {"is_current_window_foreground", event_loop, &commands::is_current_window_foreground, {}, "boolean"},
    {"minimize_to_tray", event_loop, &commands::minimize_to_tray, {}, "null"},
    {"minimize_to_tray_and_remember", event_loop, &commands::minimize_to_tray_and_remember, {}, "null"},
    {"show_main_window", event_loop, &commands::show_main_window, {}, "null"},
    {"hide_tray_flyout", event_loop, &commands::hide_tray_flyout, {}, "null"},
    {"get_minimize_on_close", event_loop, &commands::get_minimize_on_close, {}, "boolean"},
    {"toggle_tray_flyout", event_loop, &commands::toggle_tray_flyout, {}, "null"},
    {"set_tray_icon_theme", event_loop, &commands::set_tray_icon_theme, kThemeArg, "null"},
    {"get_debug_log", event_loop, &commands::get_debug_log, {}, "AuditEntry[]"},
    {"get_debug_mode", event_loop, &commands::get_debug_mode, {}, "boolean"},
    {"set_debug_mode", event_loop, &commands::set_debug_mode, kEnabledArg, "boolean"},
    {"clear_debug_log", event_loop, &commands::clear_debug_log, {}, "null"},
    {"get_debug_audit_info", event_loop, &commands::get_debug_audit_info, {}, "AuditStatus"},
    {"record_client_error", event_loop, &commands::record_client_error, kClientErrorArgs, "null"},
    {"get_system_overview", task, &commands::get_system_overview, {}, "SystemOverview"},
    {"terminate_process", task, &commands::terminate_process, kProcessIdArg, "null"},
    {"get_performance_details", task, &commands::get_performance_details, {}, "PerformanceDetails"},
    {"get_performance_devices", task, &commands::get_performance_devices, {}, "DeviceSnapshot"},
    {"get_audio_devices", event_loop, &commands::get_audio_devices, {}, "AudioDeviceList"},
    {"set_default_audio_device", event_loop, &commands::set_default_audio_device, kDefaultDeviceArgs,
     "AudioDeviceList"},
    {"get_audio_mixer", event_loop, &commands::get_audio_mixer, kMixerDeviceArg, "AudioMixer"},
    {"set_audio_mixer_master", event_loop, &commands::set_audio_mixer_master, kMixerMasterArgs, "AudioMixer"},
    {"set_audio_mixer_app_muted", event_loop, &commands::set_audio_mixer_app_muted, kMixerAppMutedArgs, "AudioMixer"},
    {"set_audio_mixer_app_volume", event_loop, &commands::set_audio_mixer_app_volume, kMixerAppVolumeArgs,
     "AudioMixer"},
    {"start_disk_scan", task, &commands::start_disk_scan, kDiskScanArgs, "DiskItemNode"},
    {"cancel_disk_scan", event_loop, &commands::cancel_disk_scan, {}, "boolean"},
    {"is_disk_scanning", event_loop, &commands::is_disk_scanning, {}, "boolean"},
    {"get_disk_scan_state", event_loop, &commands::get_disk_scan_state, {}, "DiskScanState"},
    {"get_cached_disk_scan", event_loop, &commands::get_cached_disk_scan, {}, "CachedDiskScan | null"},
    {"get_system_drives", event_loop, &commands::get_system_drives, {}, "SystemDrive[]"},
    {"open_disk_item", event_loop, &commands::open_disk_item, kOpenDiskItemArgs, "null"},
    {"analyze_disk_cleanup", task, &commands::analyze_disk_cleanup, {}, "CleanupReport"},
    {"clean_disk_categories", task, &commands::clean_disk_categories, kCategoryIdsArg, "CleanupResult"},
    {"list_recent_files", task, &commands::list_recent_files, kRecentFilesQueryArg, "RecentFile[]"},
    {"refresh_recent_files", task, &commands::refresh_recent_files, {}, "RecentFile[]"},
    {"open_recent_file", event_loop, &commands::open_recent_file, kPathArg, "null"},
    {"open_recent_file_location", event_loop, &commands::open_recent_file_location, kPathArg, "null"},
    {"get_custom_scan_folders", event_loop, &commands::get_custom_scan_folders, {}, "string[]"},
    {"add_custom_scan_folder", event_loop, &commands::add_custom_scan_folder, kPathArg, "string[]"},
    {"remove_custom_scan_folder", event_loop, &commands::remove_custom_scan_folder, kPathArg, "string[]"},
    {"list_installed_apps", task, &commands::list_installed_apps, kForceRefreshArg, "InstalledAppsReport"},
    {"get_uninstall_capabilities", task, &commands::get_uninstall_capabilities, {}, "UninstallCapabilities"},
    {"start_uninstall_session", task, &commands::start_uninstall_session, kAppIdArg, "UninstallSessionInfo"},
    {"run_app_uninstaller", task, &commands::run_app_uninstaller, kRunUninstallerArgs, "UninstallRunResult"},
    {"cleanup_uninstall_residue", task, &commands::cleanup_uninstall_residue, kResidueCleanupArgs,
     "ResidueCleanupResult"},
    {"cancel_uninstall_session", event_loop, &commands::cancel_uninstall_session, kSessionTokenArg, "boolean"},
    {"create_system_restore_point", task, &commands::create_system_restore_point, kDescriptionArg,
     "RestorePointResult"},
    {"list_windows_services", task, &commands::list_windows_services, kForceRefreshArg, "ServicesSummary"},
    {"set_windows_service_state", task, &commands::set_windows_service_state, kServiceStateArgs, "ServicesSummary"},
    {"list_startup_items", task, &commands::list_startup_items, {}, "StartupItem[]"},
    {"set_startup_item_enabled", task, &commands::set_startup_item_enabled, kStartupItemArgs, "StartupItem"},
    {"get_startup_registration", task, &commands::get_startup_registration, {}, "StartupRegistration"},
    {"set_startup_registration", task, &commands::set_startup_registration, kEnabledArg, "StartupRegistration"},
    {"list_pending_updates", task, &commands::list_pending_updates, kForceRefreshArg, "PendingUpdatesReport"},
    {"upgrade_winget_package", task, &commands::upgrade_winget_package, kPackageIdArg, "string"},
    {"upgrade_all_winget_packages", task, &commands::upgrade_all_winget_packages, {}, "string"},
    {"is_upgrade_running", event_loop, &commands::is_upgrade_running, {}, "boolean"},
    {"get_subscription_usage", task, &commands::get_subscription_usage, kForceRefreshArg, "SubscriptionUsageReport"},
    {"get_subscription_settings", task, &commands::get_subscription_settings, {}, "SubscriptionSettings"},
    {"set_provider_order", task, &commands::set_provider_order, kProviderOrderArg, "SubscriptionSettings"},
    {"set_provider_enabled", task, &commands::set_provider_enabled, kProviderEnabledArgs, "SubscriptionSettings"},
    {"set_openrouter_api_key", task, &commands::set_openrouter_api_key, kApiKeyArg, "SubscriptionSettings"},
    {"clear_openrouter_api_key", task, &commands::clear_openrouter_api_key, {}, "SubscriptionSettings"},
    {"set_opencode_go_api_key", task, &commands::set_opencode_go_api_key, kApiKeyArg, "SubscriptionSettings"},
    {"clear_opencode_go_api_key", task, &commands::clear_opencode_go_api_key, {}, "SubscriptionSettings"},
    {"get_quota_history", task, &commands::get_quota_history, kQuotaHistoryArgs, "QuotaHistoryResponse"},
};

constexpr std::size_t kShortestName = 8;
constexpr std::size_t kLongestName = 29;
constexpr std::size_t kMostNamesOfOneLength = 7;

// Names grouped by byte length at compile time, so a lookup is one length test and a few
// whole-name comparisons, with no hashing or allocation.
struct LengthIndex {
  std::array<std::array<std::uint8_t, kMostNamesOfOneLength>, kLongestName + 1> rows{};
  std::array<std::uint8_t, kLongestName + 1> counts{};
};

constexpr LengthIndex build_length_index() {
  LengthIndex index;
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    const std::size_t length = kCommands[i].name.size();
    index.rows[length][index.counts[length]++] = static_cast<std::uint8_t>(i);
  }
  return index;
}

constexpr LengthIndex kByLength = build_length_index();

}  // namespace

std::span<const CommandSpec> command_specs() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  const std::size_t length = name.size();
  if (length < kShortestName || length > kLongestName) return nullptr;
  for (std::size_t i = 0; i < kByLength.counts[length]; ++i) {
    const CommandSpec& spec = kCommands[kByLength.rows[length][i]];
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

std::string request_too_long_text() {
  return "invalid request: longer than " + std::to_string(kMostRequestBytes) + " bytes";
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool dispatch_command(Request request) {
  const CommandSpec* spec = find_command(request.command);
  if (!spec) return false;
  if (spec->thread == event_loop) {
    Call call(std::move(request), *spec);
    spec->handler(call);
    return true;
  }
  core::spawn_task([spec, request = std::move(request)]() mutable {
    Call call(std::move(request), *spec);
    spec->handler(call);
  });
  return true;
}

}  // namespace ondra::shell
