#include "shell/commands/handlers.hpp"

namespace ondra::shell::commands {

void list_installed_apps(Call& call) {
  [[maybe_unused]] auto force_refresh = call.optional_boolean("forceRefresh").value_or(false);
  if (call.refused()) return;
  call.not_yet_available();
}

void get_uninstall_capabilities(Call& call) { call.not_yet_available(); }

void start_uninstall_session(Call& call) {
  [[maybe_unused]] auto app_id = call.text("appId");
  if (call.refused()) return;
  call.not_yet_available();
}

void run_app_uninstaller(Call& call) {
  [[maybe_unused]] auto session_token = call.text("sessionToken");
  [[maybe_unused]] auto create_restore_point = call.optional_boolean("createRestorePoint").value_or(false);
  if (call.refused()) return;
  call.not_yet_available();
}

void cleanup_uninstall_residue(Call& call) {
  [[maybe_unused]] auto session_token = call.text("sessionToken");
  [[maybe_unused]] auto registry_ids = call.texts("registryIds");
  [[maybe_unused]] auto folder_paths = call.texts("folderPaths");
  if (call.refused()) return;
  call.not_yet_available();
}

void cancel_uninstall_session(Call& call) {
  [[maybe_unused]] auto session_token = call.text("sessionToken");
  if (call.refused()) return;
  call.not_yet_available();
}

void create_system_restore_point(Call& call) {
  [[maybe_unused]] auto description = call.text("description");
  if (call.refused()) return;
  call.not_yet_available();
}

}  // namespace ondra::shell::commands
