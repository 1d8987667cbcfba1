#include "shell/commands/handlers.hpp"

namespace ondra::shell::commands {

void list_windows_services(Call& call) {
  [[maybe_unused]] auto force_refresh = call.optional_boolean("forceRefresh").value_or(false);
  if (call.refused()) return;
  call.not_yet_available();
}

void set_windows_service_state(Call& call) {
  [[maybe_unused]] auto name = call.text("name");
  [[maybe_unused]] auto action = call.text("action");
  if (call.refused()) return;
  call.not_yet_available();
}

void list_startup_items(Call& call) { call.not_yet_available(); }

void set_startup_item_enabled(Call& call) {
  [[maybe_unused]] auto name = call.text("name");
  [[maybe_unused]] auto origin = call.text("origin");
  [[maybe_unused]] auto enabled = call.boolean("enabled");
  if (call.refused()) return;
  call.not_yet_available();
}

void get_startup_registration(Call& call) { call.not_yet_available(); }

void set_startup_registration(Call& call) {
  [[maybe_unused]] auto enabled = call.boolean("enabled");
  if (call.refused()) return;
  call.not_yet_available();
}

void list_pending_updates(Call& call) {
  [[maybe_unused]] auto force_refresh = call.optional_boolean("forceRefresh").value_or(false);
  if (call.refused()) return;
  call.not_yet_available();
}

void upgrade_winget_package(Call& call) {
  [[maybe_unused]] auto id = call.text("id");
  if (call.refused()) return;
  call.not_yet_available();
}

void upgrade_all_winget_packages(Call& call) { call.not_yet_available(); }

}  // namespace ondra::shell::commands
