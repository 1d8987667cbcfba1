#include "shell/command_table.hpp"

#include <array>
#include <cstdint>

#include "core/runtime.hpp"
#include "shell/commands/handlers.hpp"

// Adding a command
//
// 1. The body: a plain function of its subsystem (`storage::clean_cleanup_categories`) that
//    answers a record or a `Result` of one.
// 2. The record, if it answers a new one: a struct and, beside it in the subsystem's header, its
//    `record_table` (see core/record.hpp) with `using core::to_json;` once in that namespace;
//    then `core::schema_of<ns::Record>()` in shell/contract.cpp, after the records it holds.
//    The table is the only place its keys are written.
// 3. The handler: `void name(TypedCall<Reply>&)` in shell/commands/handlers.hpp, defined in the
//    subsystem's commands file. It reads its arguments in the row's order, returns when
//    `call.refused()`, and answers with `answer`, `answer_value`, `answer_null`, `answer_text`
//    or `answer_failure`; answering anything but a `Reply` does not build.
// 4. The row below: `command<&commands::name>("name", thread, kArgs)`, with `kArgs` its
//    arguments in the order the handler reads them. Its reply type is the handler's `Reply`.
// 5. The page's contract: `cmake --build build --target ui-contract` rewrites
//    ui/src/contract.generated.ts (commit it; `PageContract.IsCurrent` fails while it is stale).
// 6. The page call: `callCommand("name", args)` is typed by the contract; read the reply through
//    its type, never through `unknown`, so a renamed key fails the page's type check.
// 7. The tests: a sample of a new record in tests/shell/contract_test.cpp (held against its
//    schema), the body's own tests in its subsystem, and an `ondra-cli` run where it reaches the
//    machine. `CommandTable.HandlersReadExactlyTheArgumentsTheirRowsDeclare` checks the reads.
//
// An event is a `core::PageEvent<Payload>` constant beside its payload's record, listed with
// `event(...)` in shell/contract.cpp and sent with `AppHandle::emit` or `ask`, which take only
// that payload.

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
    command<&commands::exit_app>("exit_app", event_loop),
    command<&commands::frontend_ready>("frontend_ready", event_loop),
    command<&commands::get_current_window_label>("get_current_window_label", event_loop),
    command<&commands::is_current_window_foreground>("is_current_window_foreground", event_loop),
    command<&commands::minimize_to_tray>("minimize_to_tray", event_loop),
    command<&commands::minimize_to_tray_and_remember>("minimize_to_tray_and_remember", event_loop),
    command<&commands::show_main_window>("show_main_window", event_loop),
    command<&commands::hide_tray_flyout>("hide_tray_flyout", event_loop),
    command<&commands::get_minimize_on_close>("get_minimize_on_close", event_loop),
    command<&commands::toggle_tray_flyout>("toggle_tray_flyout", event_loop),
    command<&commands::set_tray_icon_theme>("set_tray_icon_theme", event_loop, kThemeArg),
    command<&commands::get_debug_log>("get_debug_log", event_loop),
    command<&commands::get_debug_mode>("get_debug_mode", event_loop),
    command<&commands::set_debug_mode>("set_debug_mode", event_loop, kEnabledArg),
    command<&commands::clear_debug_log>("clear_debug_log", event_loop),
    command<&commands::get_debug_audit_info>("get_debug_audit_info", event_loop),
    command<&commands::record_client_error>("record_client_error", event_loop, kClientErrorArgs),
    command<&commands::get_system_overview>("get_system_overview", task),
    command<&commands::terminate_process>("terminate_process", task, kProcessIdArg),
    command<&commands::get_performance_details>("get_performance_details", task),
    command<&commands::get_performance_devices>("get_performance_devices", task),
    command<&commands::get_audio_devices>("get_audio_devices", event_loop),
    command<&commands::set_default_audio_device>("set_default_audio_device", event_loop, kDefaultDeviceArgs),
    command<&commands::get_audio_mixer>("get_audio_mixer", event_loop, kMixerDeviceArg),
    command<&commands::set_audio_mixer_master>("set_audio_mixer_master", event_loop, kMixerMasterArgs),
    command<&commands::set_audio_mixer_app_muted>("set_audio_mixer_app_muted", event_loop, kMixerAppMutedArgs),
    command<&commands::set_audio_mixer_app_volume>("set_audio_mixer_app_volume", event_loop, kMixerAppVolumeArgs),
    command<&commands::start_disk_scan>("start_disk_scan", task, kDiskScanArgs),
    command<&commands::cancel_disk_scan>("cancel_disk_scan", event_loop),
    command<&commands::is_disk_scanning>("is_disk_scanning", event_loop),
    command<&commands::get_disk_scan_state>("get_disk_scan_state", event_loop),
    command<&commands::get_cached_disk_scan>("get_cached_disk_scan", event_loop),
    command<&commands::get_system_drives>("get_system_drives", event_loop),
    command<&commands::open_disk_item>("open_disk_item", event_loop, kOpenDiskItemArgs),
    command<&commands::analyze_disk_cleanup>("analyze_disk_cleanup", task),
    command<&commands::clean_disk_categories>("clean_disk_categories", task, kCategoryIdsArg),
    command<&commands::list_recent_files>("list_recent_files", task, kRecentFilesQueryArg),
    command<&commands::refresh_recent_files>("refresh_recent_files", task),
    command<&commands::open_recent_file>("open_recent_file", event_loop, kPathArg),
    command<&commands::open_recent_file_location>("open_recent_file_location", event_loop, kPathArg),
    command<&commands::get_custom_scan_folders>("get_custom_scan_folders", event_loop),
    command<&commands::add_custom_scan_folder>("add_custom_scan_folder", event_loop, kPathArg),
    command<&commands::remove_custom_scan_folder>("remove_custom_scan_folder", event_loop, kPathArg),
    command<&commands::list_installed_apps>("list_installed_apps", task, kForceRefreshArg),
    command<&commands::get_uninstall_capabilities>("get_uninstall_capabilities", task),
    command<&commands::start_uninstall_session>("start_uninstall_session", task, kAppIdArg),
    command<&commands::run_app_uninstaller>("run_app_uninstaller", task, kRunUninstallerArgs),
    command<&commands::cleanup_uninstall_residue>("cleanup_uninstall_residue", task, kResidueCleanupArgs),
    command<&commands::cancel_uninstall_session>("cancel_uninstall_session", event_loop, kSessionTokenArg),
    command<&commands::create_system_restore_point>("create_system_restore_point", task, kDescriptionArg),
    command<&commands::list_windows_services>("list_windows_services", task, kForceRefreshArg),
    command<&commands::set_windows_service_state>("set_windows_service_state", task, kServiceStateArgs),
    command<&commands::list_startup_items>("list_startup_items", task),
    command<&commands::set_startup_item_enabled>("set_startup_item_enabled", task, kStartupItemArgs),
    command<&commands::get_startup_registration>("get_startup_registration", task),
    command<&commands::set_startup_registration>("set_startup_registration", task, kEnabledArg),
    command<&commands::list_pending_updates>("list_pending_updates", task, kForceRefreshArg),
    command<&commands::upgrade_winget_package>("upgrade_winget_package", task, kPackageIdArg),
    command<&commands::upgrade_all_winget_packages>("upgrade_all_winget_packages", task),
    command<&commands::is_upgrade_running>("is_upgrade_running", event_loop),
    command<&commands::get_subscription_usage>("get_subscription_usage", task, kForceRefreshArg),
    command<&commands::get_subscription_settings>("get_subscription_settings", task),
    command<&commands::set_provider_order>("set_provider_order", task, kProviderOrderArg),
    command<&commands::set_provider_enabled>("set_provider_enabled", task, kProviderEnabledArgs),
    command<&commands::set_openrouter_api_key>("set_openrouter_api_key", task, kApiKeyArg),
    command<&commands::clear_openrouter_api_key>("clear_openrouter_api_key", task),
    command<&commands::set_opencode_go_api_key>("set_opencode_go_api_key", task, kApiKeyArg),
    command<&commands::clear_opencode_go_api_key>("clear_opencode_go_api_key", task),
    command<&commands::get_quota_history>("get_quota_history", task, kQuotaHistoryArgs),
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
    spec->run(std::move(request), *spec);
    return true;
  }
  core::spawn_task([spec, request = std::move(request)]() mutable { spec->run(std::move(request), *spec); });
  return true;
}

}  // namespace ondra::shell
