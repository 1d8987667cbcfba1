/*
 * Carries out show, hide, focus and quit decisions for the main window and the quick panel through
 * the AppHandle. Window events enter at handle_window_event, whose bool answer tells the caller
 * whether to prevent the default close, while page signals and commands enter through their own
 * functions. Hiding paths announce the lost foreground before they hide, and showing paths
 * announce it gained after focus succeeds. The window memory in the AppHandle links the start-up
 * functions: the first ready signal and the recent page reloads are kept there between calls.
 */
#include "shell/window_rules.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/child_process.hpp"
#include "shell/launch_arguments.hpp"
#include "shell/tray.hpp"
#include "shell/tray_preferences.hpp"
#include "storage/disk_scan_progress.hpp"

namespace ondra::shell {

using core::Json;

namespace {

void send_foreground(AppHandle& app, bool foreground) { app.emit(kForegroundChangedEvent, foreground); }

// For paths that go on the same way whether or not the hide worked; hide_with_event is the variant
// that reports the failure.
void hide_ignoring_failure(WindowHost& windows, std::string_view label) { (void)windows.hide(label); }

bool handle_focus_change(AppHandle& app, std::string_view label, bool focused) {
  send_foreground(app, focused);
  // Leaving the quick panel closes it; the main window stays where it is.
  if (!focused && label == kFlyoutWindow) hide_ignoring_failure(app.windows(), label);
  // A focus change has no default action to prevent, so the answer is false even when the panel
  // was just hidden.
  return false;
}

bool handle_close_request(AppHandle& app, std::string_view label) {
  if (label == kMainWindow) {
    // Without a visible tray icon nothing could bring a hidden window back: ask instead, and
    // tell the page, so that its question does not offer the tray.
    const bool tray_shown = app.tray().icon_shown();
    // With the preference on but no icon, the page is asked and told so; with the preference off
    // and an icon shown, it is asked with a null payload.
    if (!load_minimize_on_close() || !tray_shown) {
      std::optional<CloseRequest> request;
      if (!tray_shown) request = CloseRequest{.tray_icon = false};
      // The callback runs if the page does not take the request within the bound. It holds the app
      // by reference, so the app must outlive the pending question.
      app.ask(kMainWindow, kCloseRequestedEvent, request, kCloseAnswerBound, [&app] { close_without_page(app); });
      return true;
    }
    send_foreground(app, false);
    hide_ignoring_failure(app.windows(), label);
    return true;
  }
  if (label == kFlyoutWindow) {
    send_foreground(app, false);
    hide_ignoring_failure(app.windows(), label);
    return true;
  }
  // A close of a window with another label is not prevented.
  return false;
}

core::Status hide_with_event(AppHandle& app, std::string_view label) {
  send_foreground(app, false);
  return app.windows().hide(label);
}

void place_flyout(WindowHost& windows) {
  auto monitor = windows.current_monitor(kFlyoutWindow);
  // Without a known monitor the panel is left at its present position and still gets shown.
  if (!monitor) return;
  const Point position = flyout_position(*monitor);
  (void)windows.move(kFlyoutWindow, position.x, position.y);
}

}  // namespace

bool handle_window_event(AppHandle& app, std::string_view label, const WindowEvent& event) {
  switch (event.kind) {
    case WindowEvent::Kind::focus_changed:
      return handle_focus_change(app, label, event.focused);
    case WindowEvent::Kind::close_requested:
      return handle_close_request(app, label);
    case WindowEvent::Kind::other:
      return false;
  }
  return false;
}

core::Status on_frontend_ready(AppHandle& app, std::span<const std::string> arguments) {
  // Only the main page says it; it has started.
  app.windows().page_ready(kMainWindow);
  // The flag is set even when the program starts to the tray, so a later reload of the page cannot
  // reveal the window.
  const bool first = !std::exchange(app.window_memory().frontend_ready_seen, true);
  if (!first || has_minimized_to_tray_flag(arguments)) return core::ok_status();
  return reveal_main_window(app);
}

bool on_page_process_ended(AppHandle& app, std::string_view label, SteadyTime now) {
  auto& memory = app.window_memory().page_reloads;
  auto found = memory.find(label);
  if (found == memory.end()) found = memory.emplace(std::string(label), std::deque<SteadyTime>{}).first;
  // Times are appended in order, so the expired ones are at the front; this needs a clock that
  // does not go backwards.
  std::deque<SteadyTime>& reloads = found->second;
  while (!reloads.empty() && now - reloads.front() >= kPageReloadSpan) reloads.pop_front();
  // A refusal is not recorded and so does not lengthen the wait. After reloads at 0, 10 and 20
  // seconds, one at 30 is refused, but at 60 the first has expired and another is allowed.
  if (reloads.size() >= kPageReloadsPerSpan) return false;
  reloads.push_back(now);
  return true;
}

void on_page_stopped(AppHandle& app, std::string_view label, std::span<const std::string> arguments) {
  if (label != kMainWindow || app.window_memory().frontend_ready_seen || has_minimized_to_tray_flag(arguments)) return;
  (void)reveal_main_window(app);
}

void close_without_page(AppHandle& app) {
  // The icon is looked up again because it may have appeared or vanished while the page's answer
  // was awaited.
  if (!app.tray().icon_shown()) return quit_with_upgrade_warning(app);
  send_foreground(app, false);
  hide_ignoring_failure(app.windows(), kMainWindow);
}

core::Status reveal_main_window(AppHandle& app) {
  WindowHost& windows = app.windows();
  if (windows.has_window(kFlyoutWindow)) hide_ignoring_failure(windows, kFlyoutWindow);
  // A missing main window counts as success. From here on the first failing step ends the
  // sequence, and the page is not told it gained the foreground.
  if (!windows.has_window(kMainWindow)) return core::ok_status();
  if (auto shown = windows.show(kMainWindow); !shown) return shown;
  if (auto restored = windows.unminimize(kMainWindow); !restored) return restored;
  if (auto focused = windows.focus(kMainWindow); !focused) return focused;
  send_foreground(app, true);
  return core::ok_status();
}

// Unlike reveal_main_window, this leaves the quick panel alone, sends no event itself and tries
// each step even if the one before failed.
void restore_main_window(AppHandle& app) {
  WindowHost& windows = app.windows();
  if (!windows.has_window(kMainWindow)) return;
  (void)windows.show(kMainWindow);
  (void)windows.unminimize(kMainWindow);
  (void)windows.focus(kMainWindow);
}

core::Status hide_flyout_window(AppHandle& app) {
  if (!app.windows().has_window(kFlyoutWindow)) return core::ok_status();
  return hide_with_event(app, kFlyoutWindow);
}

core::Status minimize_main_to_tray(AppHandle& app, std::string_view window) {
  if (!app.windows().has_window(window)) return core::ok_status();
  if (!app.tray().icon_shown()) return core::fail(std::string(kNoTrayShown));
  return hide_with_event(app, window);
}

core::Status minimize_and_remember(AppHandle& app, std::string_view window) {
  // Checked before saving, so a refusal leaves the stored preference unchanged. When the window
  // does not exist the choice is still saved and the call succeeds if the save does.
  if (app.windows().has_window(window) && !app.tray().icon_shown()) return core::fail(std::string(kNoTrayShown));
  if (auto saved = save_tray_preferences(true); !saved) return saved;
  // The tray menu's check item shows the stored choice, and flips from it when chosen.
  refresh_tray_menu(app);
  return minimize_main_to_tray(app, window);
}

bool window_is_foreground(AppHandle& app, std::string_view window) {
  WindowHost& windows = app.windows();
  if (!windows.has_window(window)) return false;
  auto visible = windows.is_visible(window);
  // A failed query counts as not visible, and below as not focused, so an error never reports the
  // window as foreground.
  if (!visible || !*visible) return false;
  auto focused = windows.is_focused(window);
  return focused && *focused;
}

void exit_application(AppHandle& app) {
  // The tools and probes still running would outlive the program otherwise.
  core::end_running_children();
  app.exit_app(0);
}

bool window_reads_event(std::string_view label, std::string_view event) {
  return !(label == kFlyoutWindow && event == storage::kDiskScanProgressEvent.name);
}

core::Status toggle_flyout_window(AppHandle& app) {
  WindowHost& windows = app.windows();
  if (!windows.has_window(kFlyoutWindow)) return core::ok_status();
  auto visible = windows.is_visible(kFlyoutWindow);
  // If visibility cannot be read, the panel is treated as hidden and shown.
  if (visible && *visible) {
    send_foreground(app, false);
    hide_ignoring_failure(windows, kFlyoutWindow);
    return core::ok_status();
  }
  // Placed while still hidden, so it does not appear at its old position and then jump.
  place_flyout(windows);
  if (auto shown = windows.show(kFlyoutWindow); !shown) return shown;
  if (auto focused = windows.focus(kFlyoutWindow); !focused) return focused;
  send_foreground(app, true);
  return core::ok_status();
}

void apply_window_theme(AppHandle& app, bool dark) {
  WindowHost& windows = app.windows();
  for (std::string_view label : {kMainWindow, kFlyoutWindow}) {
    if (windows.has_window(label)) windows.apply_theme(label, dark);
  }
}

Point flyout_position(const MonitorInfo& monitor) {
  // A zero or negative scale would break the division, so it is taken as 1.
  const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  const double x = std::max(monitor.width_px / scale - kFlyoutWidth - kFlyoutMarginRight, 0.0);
  // The lower bound of 0 keeps the corner on screen when the panel is larger than the space. A
  // 1920 by 1080 monitor at scale 1 gives (1514, 284); at scale 1.5 it is 1280 by 720 logical
  // pixels, which gives x 874 and y -76, raised to 0.
  const double y = std::max(monitor.height_px / scale - kFlyoutHeight - kFlyoutMarginBottom, 0.0);
  return Point{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

}  // namespace ondra::shell
