#pragma once

#include <memory>
#include <string_view>

#include "core/json.hpp"
#include "shell/tray_host.hpp"
#include "shell/window_host.hpp"
#include "shell/window_memory.hpp"

namespace ondra::shell {

// The running application as commands and workers see it: the desktop shell and the
// headless host each provide one.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends a named event with its payload to both windows. Callable from any thread; false
  // when it could not be sent.
  virtual bool emit_event(std::string_view name, const core::Json& payload) = 0;

  // Ends the process with `code` (only the tray's exit item and "exit_app" do this).
  virtual void exit_app(int code) = 0;

  // The program's windows; used on the event-loop thread only. A handle without windows
  // (a test's, a worker's) answers that no window exists.
  virtual WindowHost& windows() { return no_windows(); }

  // The notification-area icon; a handle without one answers that there is no icon.
  virtual TrayHost& tray() { return no_tray(); }

  // What the window and tray rules remember between events; event-loop thread only.
  WindowMemory& window_memory() { return window_memory_; }

 private:
  WindowMemory window_memory_;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace ondra::shell
