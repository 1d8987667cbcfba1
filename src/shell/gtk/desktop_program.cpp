#include "shell/gtk/desktop_program.hpp"

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/single_instance.hpp"
#include "platform/stack_thread.hpp"
#include "shell/app_config.hpp"
#include "shell/app_setup.hpp"
#include "shell/gtk/window_slot.hpp"
#include "shell/launch_arguments.hpp"

namespace ondra::shell::gtk {

namespace {

constexpr std::string_view kSingleInstanceName = "Local\\Ondra_Windows_Single_Instance";
constexpr std::size_t kConfigurationStackBytes = 8 * 1024 * 1024;
constexpr int kStartupFailureCode = 101;

int fail_startup(const std::string& line) {
  std::cerr << line << '\n';
  return kStartupFailureCode;
}

constexpr const char* kCannotStart = "O Ondra não pôde iniciar";
constexpr const char* kCannotStartTitle = "Ondra — erro ao iniciar";

void show_refusal_dialog(std::string reason) {
  if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z') reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", kCannotStart);
  // GTK's own button would speak the desktop's language, not the program's.
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Fechar", GTK_RESPONSE_CLOSE);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kCannotStartTitle);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// A start that cannot go on says why rather than end unseen: in a dialog where there is a
// display (a start from the desktop has no other way to be heard), on standard error always.
int refuse_start(const std::string& reason) {
  std::cerr << kCannotStart << ": " << reason << '\n';
  std::cerr.flush();
  if (gtk_init_check(nullptr, nullptr)) show_refusal_dialog(reason);
  return kStartupFailureCode;
}

int run(platform::InstanceGuard& guard, const PrepareShell& prepare) {
  if (tracing()) trace("started");
  std::optional<core::Result<AppConfig>> built;
  auto started = platform::run_on_thread_with_stack(kConfigurationStackBytes, [&built] {
    // Running out of memory is the one way the fixed record can fail besides a bad value;
    // it is reported like one rather than ending the thread unannounced.
    try {
      built.emplace(build_app_config(embedded_asset_table()));
    } catch (const std::exception& error) {
      built.emplace(core::fail(error.what()));
    }
  });
  if (!started) return fail_startup("unable to create thread with 8MiB stack: " + started.error());
  if (tracing()) trace("configuration built");
  if (!built || !*built) {
    return fail_startup("error: the generated application configuration failed during creation: " +
                        (built ? built->error() : std::string("no result")));
  }
  auto created = GtkShell::create(std::move(built->value()));
  if (!created) return fail_startup("error while running Ondra: " + created.error());
  std::shared_ptr<GtkShell> app = created.value();
  if (tracing()) trace("windows created");
  if (prepare) prepare(*app);
  app->watch_instance_requests(guard);
  (void)setup_app(app, launch_arguments(), std::cerr);
  if (tracing()) trace("set up");
  return app->run_event_loop();
}

}  // namespace

int run_desktop_program(int argc, char** argv, const PrepareShell& prepare) {
  set_launch_arguments(std::vector<std::string>(argv, argv + argc));
  take_restart_mark();
  auto outcome = platform::single_instance_guard(kSingleInstanceName);
  if (outcome.handed_over()) return 0;
  if (!outcome.acquired()) return refuse_start(outcome.failure);
  // This instance runs, but later starts could not bring its window up: said once here.
  if (!outcome.guard->channel_problem().empty())
    std::cerr << "Um novo início do Ondra não poderá mostrar esta janela: " << outcome.guard->channel_problem() << '\n';
  return run(*outcome.guard, prepare);
}

}  // namespace ondra::shell::gtk
