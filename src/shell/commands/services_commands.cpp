#include <mutex>

#include "core/runtime.hpp"
#include "services/app_updates.hpp"
#include "services/services.hpp"
#include "services/startup.hpp"
#include "services/startup_inventory.hpp"
#include "shell/app_icons.hpp"
#include "shell/commands/handlers.hpp"
#include "uninstall/installed.hpp"

namespace ondra::shell::commands {

namespace {

constexpr std::string_view kStartupChangeInterrupted = "A alteração da inicialização foi interrompida";

// Each output line of an upgrade goes to both windows as winget prints it; a failed delivery
// does not stop the upgrade.
services::UpgradeProgressSink upgrade_events(const AppHandlePtr& app) {
  return [app](const services::UpgradeProgress& progress) {
    if (app) (void)app->emit(services::kUpgradeProgressEvent, progress);
  };
}

}  // namespace

// A service's or start-up entry's icon is the program icon of its command line.
services::IconLookup command_line_icons() {
  return [](const std::string& command_line) { return icon_for_command_line(command_line); };
}

void list_windows_services(TypedCall<services::ServicesSummary>& call) {
  auto force_refresh = call.optional_boolean("forceRefresh").value_or(false);
  if (call.refused()) return;
  call.answer_value(services::collect_services(force_refresh, command_line_icons()));
}

void set_windows_service_state(TypedCall<services::ServicesSummary>& call) {
  auto name = call.text("name");
  auto action = call.text("action");
  if (call.refused()) return;
  call.answer(services::set_windows_service_state(*name, *action, command_line_icons()));
}

// The four start-up commands are tasks, so a reg.exe or wevtutil.exe that hangs costs its own
// answer (each run is bounded) and never the windows. They still run one at a time, as they
// did when they held the event loop: two switches of one entry interleaving their reg.exe
// runs could leave it half written, and a reading made during a change would show the list
// from before it.
std::mutex& startup_commands() {
  static std::mutex one_at_a_time;
  return one_at_a_time;
}

void list_startup_items(TypedCall<std::vector<services::StartupItem>>& call) {
  auto items = core::run_blocking([] {
    std::lock_guard one_at_a_time(startup_commands());
    return services::collect_startup_items(command_line_icons());
  });
  // A list that could not be read is answered as a failure with its reason, never as an empty
  // list: the page shows the reason instead of "no entries".
  if (!items) return call.answer_failure(services::kStartupListInterrupted);
  call.answer(std::move(*items));
}

void set_startup_item_enabled(TypedCall<services::StartupItem>& call) {
  auto name = call.text("name");
  auto origin = call.text("origin");
  auto enabled = call.boolean("enabled");
  if (call.refused()) return;
  auto toggled = core::run_blocking([&] {
    std::lock_guard one_at_a_time(startup_commands());
    return services::toggle_startup_item(*name, *origin, *enabled, command_line_icons());
  });
  if (!toggled) return call.answer_failure(kStartupChangeInterrupted);
  call.answer(*toggled);
}

void get_startup_registration(TypedCall<services::StartupRegistration>& call) {
  auto registration = core::run_blocking([] {
    std::lock_guard one_at_a_time(startup_commands());
    return services::query_startup_registration();
  });
  call.answer_value(registration ? *registration : services::StartupRegistration{});
}

void set_startup_registration(TypedCall<services::StartupRegistration>& call) {
  auto enabled = call.boolean("enabled");
  if (call.refused()) return;
  auto applied = core::run_blocking([&] {
    std::lock_guard one_at_a_time(startup_commands());
    return services::apply_startup_registration(*enabled);
  });
  if (!applied) return call.answer_failure(kStartupChangeInterrupted);
  call.answer(*applied);
}

void list_pending_updates(TypedCall<services::PendingUpdatesReport>& call) {
  auto force_refresh = call.optional_boolean("forceRefresh").value_or(false);
  if (call.refused()) return;
  call.answer_value(services::list_pending_updates(force_refresh));
}

void upgrade_winget_package(TypedCall<std::string>& call) {
  auto id = call.text("id");
  if (call.refused()) return;
  auto upgraded = services::upgrade_winget_package(*id, upgrade_events(call.app()));
  // An upgrade changes the version the installed programs list shows.
  uninstall::installed_apps_cache().clear();
  call.answer(std::move(upgraded));
}

void upgrade_all_winget_packages(TypedCall<std::string>& call) {
  auto upgraded = services::upgrade_all_winget_packages(upgrade_events(call.app()));
  uninstall::installed_apps_cache().clear();
  call.answer(std::move(upgraded));
}

// A page that loads while an upgrade runs (the quick panel's first opening, a page loaded again
// after its web process ended) saw none of its progress, and asks before it lets the user quit.
void is_upgrade_running(TypedCall<bool>& call) { call.answer_value(services::upgrade_running()); }

}  // namespace ondra::shell::commands
