/*
 * Puts each trace line behind one environment check, made once, so callers can test tracing()
 * first and skip building the text.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/gtk/window_slot.hpp"

namespace ondra::shell::gtk {

bool tracing() {
  static const bool enabled = [] {
    const char* value = std::getenv("ONDRA_SHELL_TRACE");
    // An empty value or exactly "0" means off; "false" or "00" turns tracing on.
    return value && *value && std::string(value) != "0";
  }();
  return enabled;
}

void trace(std::string_view line) {
  if (!tracing()) return;
  std::fprintf(stderr, "ondra-trace: %.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

void trace_window(const WindowSlot& slot, std::string_view state) {
  if (tracing()) trace("window " + slot.config.label + " " + std::string(state));
}

}  // namespace ondra::shell::gtk
