#pragma once
// The body of every command as the table calls it: decode the arguments in the table's
// order, stop if one was refused, run the subsystem's function, answer.

#include "services/services.hpp"
#include "shell/command_call.hpp"

namespace ondra::shell::commands {

// The program icon of a service's image path or a start-up command line, shared by the
// services list, the start-up inventory and the overview's count of it.
services::IconLookup command_line_icons();

// Window and tray.
void exit_app(Call&);
void frontend_ready(Call&);
void get_current_window_label(Call&);
void is_current_window_foreground(Call&);
void minimize_to_tray(Call&);
void minimize_to_tray_and_remember(Call&);
void show_main_window(Call&);
void hide_tray_flyout(Call&);
void get_minimize_on_close(Call&);
void toggle_tray_flyout(Call&);
void set_tray_icon_theme(Call&);

// Audit log and debug mode.
void get_debug_log(Call&);
void get_debug_mode(Call&);
void set_debug_mode(Call&);
void clear_debug_log(Call&);
void get_debug_audit_info(Call&);
void record_client_error(Call&);

// System monitor.
void get_system_overview(Call&);
void terminate_process(Call&);
void get_performance_details(Call&);
void get_performance_devices(Call&);
void get_audio_devices(Call&);
void set_default_audio_device(Call&);
void get_audio_mixer(Call&);
void set_audio_mixer_master(Call&);
void set_audio_mixer_app_muted(Call&);
void set_audio_mixer_app_volume(Call&);

// Storage tools.
void start_disk_scan(Call&);
void cancel_disk_scan(Call&);
void is_disk_scanning(Call&);
void get_disk_scan_state(Call&);
void get_cached_disk_scan(Call&);
void get_system_drives(Call&);
void open_disk_item(Call&);
void analyze_disk_cleanup(Call&);
void clean_disk_categories(Call&);
void list_recent_files(Call&);
void refresh_recent_files(Call&);
void open_recent_file(Call&);
void open_recent_file_location(Call&);
void get_custom_scan_folders(Call&);
void add_custom_scan_folder(Call&);
void remove_custom_scan_folder(Call&);

// Uninstaller.
void list_installed_apps(Call&);
void get_uninstall_capabilities(Call&);
void start_uninstall_session(Call&);
void run_app_uninstaller(Call&);
void cleanup_uninstall_residue(Call&);
void cancel_uninstall_session(Call&);
void create_system_restore_point(Call&);

// Services, start-up items and updates.
void list_windows_services(Call&);
void set_windows_service_state(Call&);
void list_startup_items(Call&);
void set_startup_item_enabled(Call&);
void get_startup_registration(Call&);
void set_startup_registration(Call&);
void list_pending_updates(Call&);
void upgrade_winget_package(Call&);
void upgrade_all_winget_packages(Call&);
void is_upgrade_running(Call&);

// Subscription usage.
void get_subscription_usage(Call&);
void get_subscription_settings(Call&);
void set_provider_order(Call&);
void set_provider_enabled(Call&);
void set_openrouter_api_key(Call&);
void clear_openrouter_api_key(Call&);
void set_opencode_go_api_key(Call&);
void clear_opencode_go_api_key(Call&);
void get_quota_history(Call&);

}  // namespace ondra::shell::commands
