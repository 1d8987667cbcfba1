/*
 * Lists installed programs, makes restore points and takes the page through an uninstall. That
 * path begins with start_uninstall_session, which works from an app id; running the uninstaller,
 * cleaning its residue and cancelling then name the session by its token. The handlers keep
 * nothing between calls themselves, so the token is what ties the steps together.
 */
#include "shell/commands/handlers.hpp"
#include "uninstall/installed.hpp"
#include "uninstall/residue_cleanup.hpp"
#include "uninstall/restore_points.hpp"
#include "uninstall/runner.hpp"
#include "uninstall/session.hpp"

namespace ondra::shell::commands {

void list_installed_apps(TypedCall<uninstall::InstalledAppsReport>& call) {
  // An absent forceRefresh counts as false, so only a page that sends true asks for a forced
  // reading.
  auto force_refresh = call.optional_boolean("forceRefresh").value_or(false);
  if (call.refused()) return;
  call.answer_value(
      uninstall::list_installed_apps(platform::system_registry(), uninstall::installed_apps_cache(), force_refresh));
}

void get_uninstall_capabilities(TypedCall<uninstall::UninstallCapabilities>& call) {
  call.answer_value(uninstall::query_uninstall_capabilities(uninstall::system_restore_point_facilities()));
}

void start_uninstall_session(TypedCall<uninstall::UninstallSessionInfo>& call) {
  auto app_id = call.text("appId");
  if (call.refused()) return;
  auto services = uninstall::system_uninstaller_services();
  call.answer(uninstall::start_uninstall_session(services, *app_id));
}

void run_app_uninstaller(TypedCall<uninstall::UninstallRunResult>& call) {
  auto session_token = call.text("sessionToken");
  // The restore point is opt-in: leaving the argument out runs the uninstaller without asking for
  // one.
  auto create_restore_point = call.optional_boolean("createRestorePoint").value_or(false);
  if (call.refused()) return;
  auto services = uninstall::system_uninstaller_services();
  call.answer(uninstall::run_app_uninstaller(services, *session_token, create_restore_point));
}

void cleanup_uninstall_residue(TypedCall<uninstall::ResidueCleanupResult>& call) {
  auto session_token = call.text("sessionToken");
  auto registry_ids = call.texts("registryIds");
  auto folder_paths = call.texts("folderPaths");
  // Token, registry ids and folder paths are all read before this check, so a refusal over one of
  // them stops the whole clean-up before anything is removed.
  if (call.refused()) return;
  auto services = uninstall::system_uninstaller_services();
  call.answer(uninstall::cleanup_uninstall_residue(services, *session_token, *registry_ids, *folder_paths));
}

void cancel_uninstall_session(TypedCall<bool>& call) {
  auto session_token = call.text("sessionToken");
  if (call.refused()) return;
  // The store's own boolean is the answer, so the outcome of the removal reaches the page as true
  // or false and not as a failure.
  call.answer_value(uninstall::uninstall_session_store().remove(*session_token));
}

void create_system_restore_point(TypedCall<uninstall::RestorePointResult>& call) {
  auto description = call.text("description");
  if (call.refused()) return;
  call.answer_value(uninstall::create_system_restore_point(uninstall::system_restore_point_facilities(), *description));
}

}  // namespace ondra::shell::commands
