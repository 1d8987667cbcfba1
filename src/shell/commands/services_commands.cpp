#include "services/app_updates.hpp"
#include "services/services.hpp"
#include "shell/commands/handlers.hpp"

namespace ondra::shell::commands {

namespace {

// The program icons of the services' image paths come from the shell's application icons,
// which this build does not have yet: every service is shown with the neutral icon.
services::IconLookup service_icons() {
  return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

// Each output line of an upgrade goes to both windows as winget prints it; a failed delivery
// does not stop the upgrade.
services::UpgradeProgressSink upgrade_events(const AppHandlePtr& app) {
  return [app](const services::UpgradeProgress& progress) {
    if (app) (void)app->emit_event(services::kUpgradeProgressEvent, services::to_json(progress));
  };
}

}  // namespace

void list_windows_services(Call& call) {
  auto force_refresh = call.optional_boolean("forceRefresh").value_or(false);
  if (call.refused()) return;
  call.answer_value(services::collect_services(force_refresh, service_icons()));
}

void set_windows_service_state(Call& call) {
  auto name = call.text("name");
  auto action = call.text("action");
  if (call.refused()) return;
  call.answer(services::set_windows_service_state(*name, *action, service_icons()));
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
  auto force_refresh = call.optional_boolean("forceRefresh").value_or(false);
  if (call.refused()) return;
  call.answer_value(services::list_pending_updates(force_refresh));
}

void upgrade_winget_package(Call& call) {
  auto id = call.text("id");
  if (call.refused()) return;
  call.answer(services::upgrade_winget_package(*id, upgrade_events(call.app())));
}

void upgrade_all_winget_packages(Call& call) {
  call.answer(services::upgrade_all_winget_packages(upgrade_events(call.app())));
}

}  // namespace ondra::shell::commands
