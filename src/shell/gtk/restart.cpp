// WebKit ends the whole program with a fatal error when a web process dies before it has
// handed over its id (at launch), and nothing in the program can catch that. The program then
// starts its own executable once more, in place, with the same arguments: the single-instance
// lock and the socket are let go by the end of the old image (their descriptors close on
// exec), the tray icon and the windows come back, the user's own work (an upgrade, an
// uninstaller) runs on as it does when the program quits, and the main window says that the
// program restarted. Restarts count against the pages' reload limit: a run that finds the
// limit reached by its restarts shows the main window's message instead of loading the page
// (which loads only when the user asks, and may be restarted once more), and a fatal error
// past that ends the program, as one that has nothing to do with the pages would otherwise
// restart it without end.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/child_process.hpp"
#include "shell/gtk/window_slot.hpp"
#include "shell/launch_arguments.hpp"
#include "shell/window_rules.hpp"

namespace ondra::shell::gtk {

namespace {

// When the restarts within the reload span were made, in seconds of the system's monotonic
// clock (it runs on across exec), separated by commas; read at start and taken out of the
// environment, so that no program started later sees it.
constexpr const char* kRestartedAtVariable = "ONDRA_RESTARTED_AT";

std::vector<long long> restarts;

long long monotonic_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void take_restart_mark() {
  const char* value = std::getenv(kRestartedAtVariable);
  if (!value) return;
  const long long now = monotonic_seconds();
  for (const char* at = value; *at;) {
    char* end = nullptr;
    const long long when = std::strtoll(at, &end, 10);
    if (end == at) break;
    if (when <= now && now - when < kPageReloadSpan.count()) restarts.push_back(when);
    at = *end == ',' ? end + 1 : end;
  }
  ::unsetenv(kRestartedAtVariable);
  if (!restarts.empty() && tracing()) trace("restarted after a fatal error");
}

bool restarted() { return !restarts.empty(); }

bool restarts_reached_reload_limit() { return restarts.size() >= kPageReloadsPerSpan; }

void restart_after_fatal_error() {
  if (restarts.size() > kPageReloadsPerSpan) return;
  const long long now = monotonic_seconds();
  std::string marks;
  for (long long when : restarts) marks += std::to_string(when) + ",";
  marks += std::to_string(now);
  std::vector<std::string> arguments(launch_arguments().begin(), launch_arguments().end());
  if (arguments.empty()) return;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::setenv(kRestartedAtVariable, marks.c_str(), 1);
  if (tracing()) trace("restarting after a fatal error");
  // The readings still running would outlive the old image otherwise, as at an exit.
  core::end_running_children();
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv.data());
  ::unsetenv(kRestartedAtVariable);  // exec failed: the fatal error ends the program as before
}

}  // namespace ondra::shell::gtk
