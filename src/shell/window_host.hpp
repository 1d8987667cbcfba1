#pragma once
// The window system as the window rules see it: the program's windows by label, and the
// monitor a window is on. The desktop shell and the headless host each provide one; tests
// use a fake. Every call is made on the event-loop thread.

#include <functional>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace ondra::shell {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kFlyoutWindow = "tray-flyout";

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct MonitorInfo {
  int width_px = 0;  // the monitor's size in physical pixels
  int height_px = 0;
  double scale_factor = 1.0;
  Rect work_area;  // logical pixels on the virtual desktop, without panels and taskbars
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // A label that names no window makes every operation below a no-op for the rules.
  virtual bool has_window(std::string_view label) = 0;

  // Requests to the window system; a failure carries the window system's own text.
  virtual core::Status show(std::string_view label) = 0;
  virtual core::Status hide(std::string_view label) = 0;
  virtual core::Status unminimize(std::string_view label) = 0;
  // Brings the window to the foreground and gives it the keyboard focus.
  virtual core::Status focus(std::string_view label) = 0;
  // Moves the window's top-left corner, in logical pixels of the virtual desktop.
  virtual core::Status move(std::string_view label, int x, int y) = 0;
  virtual core::Result<bool> is_visible(std::string_view label) = 0;
  virtual core::Result<bool> is_focused(std::string_view label) = 0;

  // The monitor the window is on (nearest to its last position); empty when none is known.
  virtual std::optional<MonitorInfo> current_monitor(std::string_view label) = 0;

  // The window's light or dark look: its theme and the background colour of the window and
  // its web view. Failures are ignored by every caller.
  virtual void apply_theme(std::string_view label, bool dark) = 0;

  // Window `label`'s page has said that it is ready (it has started).
  virtual void page_ready(std::string_view label) { (void)label; }

  // Asks the user, in a native dialog, whether to quit although `title` and `text` say what
  // goes on; `quit` runs when they choose to. A window system without a screen asks nothing.
  virtual void confirm_quit(std::string_view title, std::string_view text, std::function<void()> quit) {
    (void)title;
    (void)text;
    (void)quit;
  }
};

// A window system without a screen: every request succeeds and changes nothing. With
// `windows_open`, both windows exist and are always visible and in the foreground (the
// headless host, whose pages live in a browser); without, no window exists.
class ScreenlessWindows final : public WindowHost {
 public:
  explicit ScreenlessWindows(bool windows_open) : open_(windows_open) {}
  bool has_window(std::string_view label) override { return open_ && (label == kMainWindow || label == kFlyoutWindow); }
  core::Status show(std::string_view) override { return core::ok_status(); }
  core::Status hide(std::string_view) override { return core::ok_status(); }
  core::Status unminimize(std::string_view) override { return core::ok_status(); }
  core::Status focus(std::string_view) override { return core::ok_status(); }
  core::Status move(std::string_view, int, int) override { return core::ok_status(); }
  core::Result<bool> is_visible(std::string_view) override { return open_; }
  core::Result<bool> is_focused(std::string_view) override { return open_; }
  std::optional<MonitorInfo> current_monitor(std::string_view) override { return std::nullopt; }
  void apply_theme(std::string_view, bool) override {}

 private:
  const bool open_;
};

// A window system with no windows: every lookup finds nothing.
WindowHost& no_windows();

}  // namespace ondra::shell
