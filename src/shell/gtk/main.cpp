// The desktop program: one instance per user session, the configuration built on a thread
// of its own, both windows created hidden, the set-up hook, then the event loop.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "platform/single_instance.hpp"
#include "platform/stack_thread.hpp"
#include "shell/app_config.hpp"
#include "shell/app_setup.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/launch_arguments.hpp"

namespace {

using namespace ondra;

constexpr std::string_view kSingleInstanceName = "Local\\Ondra_Windows_Single_Instance";
constexpr std::size_t kConfigurationStackBytes = 8 * 1024 * 1024;
constexpr int kStartupFailureCode = 101;

int fail_startup(const std::string& line) {
  std::cerr << line << '\n';
  return kStartupFailureCode;
}

int run(platform::InstanceGuard& guard) {
  std::optional<core::Result<shell::AppConfig>> built;
  auto started = platform::run_on_thread_with_stack(kConfigurationStackBytes, [&built] {
    // Running out of memory is the one way the fixed record can fail besides a bad value;
    // it is reported like one rather than ending the thread unannounced.
    try {
      built.emplace(shell::build_app_config(shell::embedded_asset_table()));
    } catch (const std::exception& error) {
      built.emplace(core::fail(error.what()));
    }
  });
  if (!started) return fail_startup("unable to create thread with 8MiB stack: " + started.error());
  if (!built || !*built) {
    return fail_startup("error: the generated application configuration failed during creation: " +
                        (built ? built->error() : std::string("no result")));
  }
  auto created = shell::gtk::GtkShell::create(std::move(built->value()));
  if (!created) return fail_startup("error while running Ondra: " + created.error());
  std::shared_ptr<shell::gtk::GtkShell> app = created.value();
  app->watch_instance_requests(guard);
  (void)shell::setup_app(app, shell::launch_arguments(), std::cerr);
  return app->run_event_loop();
}

}  // namespace

int main(int argc, char** argv) {
  shell::set_launch_arguments(std::vector<std::string>(argv, argv + argc));
  auto outcome = platform::single_instance_guard(kSingleInstanceName);
  if (!outcome.acquired()) return 0;
  const int code = run(*outcome.guard);
  core::end_process(code);
}
