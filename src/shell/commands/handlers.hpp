/*
 * Declares the free functions that the command table takes as template arguments, one for each
 * row. `command` deduces `T` from the `TypedCall<T>&` parameter and builds both the row's runner
 * and its page type from it, so changing a `T` here changes the page's contract and which answer
 * methods compile in the definition. The thread is picked by the row, not here: an event-loop
 * handler runs to its end inside `dispatch_command`, a task handler after it has returned. The
 * call is a local of `command_detail::run`, so a handler must not keep the reference once it
 * returns.
 */
#pragma once
// The body of every command as the table calls it: decode the arguments in the table's
// order, stop if one was refused, run the subsystem's function, answer. Each answers the type
// of its call, which is the reply type the page is told of.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "monitor/audio.hpp"
#include "monitor/performance.hpp"
#include "monitor/performance_devices.hpp"
#include "monitor/system_overview.hpp"
#include "platform/system_drives.hpp"
#include "services/app_updates.hpp"
#include "services/services.hpp"
#include "services/startup.hpp"
#include "services/startup_inventory.hpp"
#include "shell/audit_log.hpp"
#include "shell/command_call.hpp"
#include "storage/disk_cleanup.hpp"
#include "storage/disk_scan_progress.hpp"
#include "storage/disk_tree.hpp"
#include "storage/recent_files.hpp"
#include "uninstall/installed.hpp"
#include "uninstall/residue_cleanup.hpp"
#include "uninstall/restore_points.hpp"
#include "uninstall/runner.hpp"
#include "uninstall/session.hpp"
#include "usage/provider_settings.hpp"
#include "usage/quota_history.hpp"
#include "usage/records.hpp"

namespace ondra::shell::commands {

// The program icon of a service's image path or a start-up command line, shared by the
// services list, the start-up inventory and the overview's count of it.
services::IconLookup command_line_icons();

// Window and tray.
void exit_app(TypedCall<NoReply>&);
// With `std::nullptr_t` success carries no data: the handler ends in `answer_null`, and failure
// text still goes through `answer_failure`.
void frontend_ready(TypedCall<std::nullptr_t>&);
void get_current_window_label(TypedCall<std::string>&);
void is_current_window_foreground(TypedCall<bool>&);
void minimize_to_tray(TypedCall<std::nullptr_t>&);
void minimize_to_tray_and_remember(TypedCall<std::nullptr_t>&);
void show_main_window(TypedCall<std::nullptr_t>&);
void hide_tray_flyout(TypedCall<std::nullptr_t>&);
// `answer_value` deduces its argument's type and requires it to be exactly `bool`, so passing an
// `int` flag does not compile.
void get_minimize_on_close(TypedCall<bool>&);
void toggle_tray_flyout(TypedCall<std::nullptr_t>&);
void set_tray_icon_theme(TypedCall<std::nullptr_t>&);

// Audit log and debug mode.
void get_debug_log(TypedCall<std::vector<AuditEntry>>&);
void get_debug_mode(TypedCall<bool>&);
void set_debug_mode(TypedCall<bool>&);
void clear_debug_log(TypedCall<std::nullptr_t>&);
void get_debug_audit_info(TypedCall<AuditStatus>&);
// Reads `message`, then `componentStack`; swapping the two reads gets the call answered with a
// fault, even though both are texts.
void record_client_error(TypedCall<std::nullptr_t>&);

// System monitor.
void get_system_overview(TypedCall<monitor::SystemOverview>&);
void terminate_process(TypedCall<std::nullptr_t>&);
void get_performance_details(TypedCall<monitor::PerformanceDetails>&);
void get_performance_devices(TypedCall<monitor::DeviceSnapshot>&);
void get_audio_devices(TypedCall<monitor::AudioDeviceList>&);
void set_default_audio_device(TypedCall<monitor::AudioDeviceList>&);
void get_audio_mixer(TypedCall<monitor::AudioMixer>&);
// All three arguments are optional: `{"volume": 0.5}` leaves `deviceId` and `muted` empty, and an
// empty `muted` is not the same as false.
void set_audio_mixer_master(TypedCall<monitor::AudioMixer>&);
void set_audio_mixer_app_muted(TypedCall<monitor::AudioMixer>&);
void set_audio_mixer_app_volume(TypedCall<monitor::AudioMixer>&);

// Storage tools.
void start_disk_scan(TypedCall<storage::DiskItemNode>&);
// Runs on the event loop while `start_disk_scan` is a task, so it can be called before that scan
// has answered.
void cancel_disk_scan(TypedCall<bool>&);
void is_disk_scanning(TypedCall<bool>&);
void get_disk_scan_state(TypedCall<storage::DiskScanState>&);
// An optional reply lets the handler use `answer_null` as well as `answer_value` or `answer_text`
// with a bare `CachedDiskScan`.
void get_cached_disk_scan(TypedCall<std::optional<storage::CachedDiskScan>>&);
void get_system_drives(TypedCall<std::vector<platform::SystemDrive>>&);
void open_disk_item(TypedCall<std::nullptr_t>&);
void analyze_disk_cleanup(TypedCall<storage::CleanupReport>&);
void clean_disk_categories(TypedCall<storage::CleanupResult>&);
void list_recent_files(TypedCall<std::vector<storage::RecentFile>>&);
void refresh_recent_files(TypedCall<std::vector<storage::RecentFile>>&);
void open_recent_file(TypedCall<std::nullptr_t>&);
void open_recent_file_location(TypedCall<std::nullptr_t>&);
void get_custom_scan_folders(TypedCall<std::vector<std::string>>&);
void add_custom_scan_folder(TypedCall<std::vector<std::string>>&);
void remove_custom_scan_folder(TypedCall<std::vector<std::string>>&);

// Uninstaller.
void list_installed_apps(TypedCall<uninstall::InstalledAppsReport>&);
void get_uninstall_capabilities(TypedCall<uninstall::UninstallCapabilities>&);
void start_uninstall_session(TypedCall<uninstall::UninstallSessionInfo>&);
void run_app_uninstaller(TypedCall<uninstall::UninstallRunResult>&);
// Both lists are required, so a page with nothing to remove in one of them sends `[]`; leaving the
// key out is refused.
void cleanup_uninstall_residue(TypedCall<uninstall::ResidueCleanupResult>&);
void cancel_uninstall_session(TypedCall<bool>&);
void create_system_restore_point(TypedCall<uninstall::RestorePointResult>&);

// Services, start-up items and updates.
void list_windows_services(TypedCall<services::ServicesSummary>&);
void set_windows_service_state(TypedCall<services::ServicesSummary>&);
void list_startup_items(TypedCall<std::vector<services::StartupItem>>&);
void set_startup_item_enabled(TypedCall<services::StartupItem>&);
void get_startup_registration(TypedCall<services::StartupRegistration>&);
void set_startup_registration(TypedCall<services::StartupRegistration>&);
void list_pending_updates(TypedCall<services::PendingUpdatesReport>&);
// `answer_value` needs a real `std::string` here, since a string literal deduces as a character
// array and is rejected.
void upgrade_winget_package(TypedCall<std::string>&);
void upgrade_all_winget_packages(TypedCall<std::string>&);
void is_upgrade_running(TypedCall<bool>&);

// Subscription usage.
void get_subscription_usage(TypedCall<usage::SubscriptionUsageReport>&);
void get_subscription_settings(TypedCall<usage::SubscriptionSettings>&);
void set_provider_order(TypedCall<usage::SubscriptionSettings>&);
void set_provider_enabled(TypedCall<usage::SubscriptionSettings>&);
void set_openrouter_api_key(TypedCall<usage::SubscriptionSettings>&);
void clear_openrouter_api_key(TypedCall<usage::SubscriptionSettings>&);
void set_opencode_go_api_key(TypedCall<usage::SubscriptionSettings>&);
void clear_opencode_go_api_key(TypedCall<usage::SubscriptionSettings>&);
// Reads `providerId`, `windowId`, `days` and `sinceUnixMs`, all optional: `{"days": 7}` leaves the
// other three empty, and the row allows `days` and `sinceUnixMs` together.
void get_quota_history(TypedCall<usage::QuotaHistoryResponse>&);

}  // namespace ondra::shell::commands
