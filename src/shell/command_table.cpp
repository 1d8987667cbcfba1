#include "shell/command_table.hpp"

#include <array>
#include <cstdint>

#include "core/runtime.hpp"
#include "shell/commands/handlers.hpp"

namespace ondra::shell {

namespace {

using enum ThreadKind;

// Every command of the page, grouped by the subsystem that owns its body.
constexpr CommandSpec kCommands[] = {
    {"exit_app", ThreadKind::event_loop, &commands::exit_app},
    {"frontend_ready", ThreadKind::event_loop, &commands::frontend_ready},
    {"get_current_window_label", ThreadKind::event_loop, &commands::get_current_window_label},
    {"is_current_window_foreground", ThreadKind::event_loop, &commands::is_current_window_foreground},
    {"minimize_to_tray", ThreadKind::event_loop, &commands::minimize_to_tray},
    {"minimize_to_tray_and_remember", ThreadKind::event_loop, &commands::minimize_to_tray_and_remember},
    {"show_main_window", ThreadKind::event_loop, &commands::show_main_window},
    {"hide_tray_flyout", ThreadKind::event_loop, &commands::hide_tray_flyout},
    {"get_minimize_on_close", ThreadKind::event_loop, &commands::get_minimize_on_close},
    {"toggle_tray_flyout", ThreadKind::event_loop, &commands::toggle_tray_flyout},
    {"set_tray_icon_theme", ThreadKind::event_loop, &commands::set_tray_icon_theme},
    {"get_debug_log", ThreadKind::event_loop, &commands::get_debug_log},
    {"get_debug_mode", ThreadKind::event_loop, &commands::get_debug_mode},
    {"set_debug_mode", ThreadKind::event_loop, &commands::set_debug_mode},
    {"clear_debug_log", ThreadKind::event_loop, &commands::clear_debug_log},
    {"get_debug_audit_info", ThreadKind::event_loop, &commands::get_debug_audit_info},
    {"record_client_error", ThreadKind::event_loop, &commands::record_client_error},
    {"get_system_overview", ThreadKind::task, &commands::get_system_overview},
    {"terminate_process", ThreadKind::task, &commands::terminate_process},
    {"get_performance_details", ThreadKind::task, &commands::get_performance_details},
    {"get_performance_devices", ThreadKind::task, &commands::get_performance_devices},
    {"get_audio_devices", ThreadKind::event_loop, &commands::get_audio_devices},
    {"set_default_audio_device", ThreadKind::event_loop, &commands::set_default_audio_device},
    {"get_audio_mixer", ThreadKind::event_loop, &commands::get_audio_mixer},
    {"set_audio_mixer_master", ThreadKind::event_loop, &commands::set_audio_mixer_master},
    {"set_audio_mixer_app_muted", ThreadKind::event_loop, &commands::set_audio_mixer_app_muted},
    {"set_audio_mixer_app_volume", ThreadKind::event_loop, &commands::set_audio_mixer_app_volume},
    {"start_disk_scan", ThreadKind::task, &commands::start_disk_scan},
    {"cancel_disk_scan", ThreadKind::event_loop, &commands::cancel_disk_scan},
    {"is_disk_scanning", ThreadKind::event_loop, &commands::is_disk_scanning},
    {"get_disk_scan_state", ThreadKind::event_loop, &commands::get_disk_scan_state},
    {"get_cached_disk_scan", ThreadKind::event_loop, &commands::get_cached_disk_scan},
    {"get_system_drives", ThreadKind::event_loop, &commands::get_system_drives},
    {"open_disk_item", ThreadKind::event_loop, &commands::open_disk_item},
    {"analyze_disk_cleanup", ThreadKind::task, &commands::analyze_disk_cleanup},
    {"clean_disk_categories", ThreadKind::task, &commands::clean_disk_categories},
    {"list_recent_files", ThreadKind::task, &commands::list_recent_files},
    {"refresh_recent_files", ThreadKind::task, &commands::refresh_recent_files},
    {"open_recent_file", ThreadKind::event_loop, &commands::open_recent_file},
    {"open_recent_file_location", ThreadKind::event_loop, &commands::open_recent_file_location},
    {"get_custom_scan_folders", ThreadKind::event_loop, &commands::get_custom_scan_folders},
    {"add_custom_scan_folder", ThreadKind::event_loop, &commands::add_custom_scan_folder},
    {"remove_custom_scan_folder", ThreadKind::event_loop, &commands::remove_custom_scan_folder},
    {"list_installed_apps", ThreadKind::task, &commands::list_installed_apps},
    {"get_uninstall_capabilities", ThreadKind::task, &commands::get_uninstall_capabilities},
    {"start_uninstall_session", ThreadKind::task, &commands::start_uninstall_session},
    {"run_app_uninstaller", ThreadKind::task, &commands::run_app_uninstaller},
    {"cleanup_uninstall_residue", ThreadKind::task, &commands::cleanup_uninstall_residue},
    {"cancel_uninstall_session", ThreadKind::event_loop, &commands::cancel_uninstall_session},
    {"create_system_restore_point", ThreadKind::task, &commands::create_system_restore_point},
    {"list_windows_services", ThreadKind::task, &commands::list_windows_services},
    {"set_windows_service_state", ThreadKind::task, &commands::set_windows_service_state},
    {"list_startup_items", ThreadKind::task, &commands::list_startup_items},
    {"set_startup_item_enabled", ThreadKind::task, &commands::set_startup_item_enabled},
    {"get_startup_registration", ThreadKind::task, &commands::get_startup_registration},
    {"set_startup_registration", ThreadKind::task, &commands::set_startup_registration},
    {"list_pending_updates", ThreadKind::task, &commands::list_pending_updates},
    {"upgrade_winget_package", ThreadKind::task, &commands::upgrade_winget_package},
    {"upgrade_all_winget_packages", ThreadKind::task, &commands::upgrade_all_winget_packages},
    {"get_subscription_usage", ThreadKind::task, &commands::get_subscription_usage},
    {"get_subscription_settings", ThreadKind::task, &commands::get_subscription_settings},
    {"set_provider_order", ThreadKind::task, &commands::set_provider_order},
    {"set_provider_enabled", ThreadKind::task, &commands::set_provider_enabled},
    {"set_openrouter_api_key", ThreadKind::task, &commands::set_openrouter_api_key},
    {"clear_openrouter_api_key", ThreadKind::task, &commands::clear_openrouter_api_key},
    {"set_opencode_go_api_key", ThreadKind::task, &commands::set_opencode_go_api_key},
    {"clear_opencode_go_api_key", ThreadKind::task, &commands::clear_opencode_go_api_key},
    {"get_quota_history", ThreadKind::task, &commands::get_quota_history},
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

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool dispatch_command(Request request) {
  const CommandSpec* spec = find_command(request.command);
  if (!spec) return false;
  if (spec->thread == event_loop) {
    Call call(std::move(request));
    spec->handler(call);
    return true;
  }
  core::spawn_task([handler = spec->handler, request = std::move(request)]() mutable {
    Call call(std::move(request));
    handler(call);
  });
  return true;
}

}  // namespace ondra::shell
