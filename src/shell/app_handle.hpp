#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>

#include "core/json.hpp"
#include "core/record.hpp"
#include "shell/tray_host.hpp"
#include "shell/window_host.hpp"
#include "shell/window_memory.hpp"

namespace ondra::shell {

// The running application as commands and workers see it: the desktop shell and the
// headless host each provide one.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event with its payload to both windows. Callable from any thread; false when it
  // could not be sent. The payload is the event's own type, so what is sent is what the page's
  // contract gives the event.
  template <class T, class U>
  requires core::PayloadOf<U, T>
  bool emit(const core::PageEvent<T>& event, const U& payload) {
    return emit_event(event.name, core::json_value<T>(payload));
  }

  // Sends the event as `emit` does, and calls `unanswered` when window `label`'s page has not
  // taken it within `bound`: a page that is not loaded, is frozen or has stopped. Event-loop
  // thread only; `unanswered` is called there too. Without a window system that can tell, only
  // a failed send counts as unanswered.
  template <class T, class U>
  requires core::PayloadOf<U, T>
  void ask(std::string_view label, const core::PageEvent<T>& event, const U& payload, std::chrono::milliseconds bound,
           std::function<void()> unanswered) {
    ask_page(label, event.name, core::json_value<T>(payload), bound, std::move(unanswered));
  }

  // Ends the process with `code` (only the tray's exit item and "exit_app" do this).
  virtual void exit_app(int code) = 0;

  // The program's windows; used on the event-loop thread only. A handle without windows
  // (a test's, a worker's) answers that no window exists.
  virtual WindowHost& windows() { return no_windows(); }

  // The notification-area icon; a handle without one answers that there is no icon.
  virtual TrayHost& tray() { return no_tray(); }

  // What the window and tray rules remember between events; event-loop thread only.
  WindowMemory& window_memory() { return window_memory_; }

 protected:
  // The untyped sends the typed ones above go through; each host provides them.
  virtual bool emit_event(std::string_view name, const core::Json& payload) = 0;
  virtual void ask_page(std::string_view label, std::string_view name, const core::Json& payload,
                        std::chrono::milliseconds bound, std::function<void()> unanswered) {
    (void)label;
    (void)bound;
    if (!emit_event(name, payload)) unanswered();
  }

 private:
  WindowMemory window_memory_;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace ondra::shell
