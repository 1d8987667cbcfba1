#pragma once
// The two windows are never destroyed while the program runs: closing or leaving them hides
// them, and only an explicit exit ends the process. These are the rules for their events and
// the bodies of the window commands; all run on the event-loop thread.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace ondra::shell {

inline constexpr core::PageEvent<bool> kForegroundChangedEvent{"ondra://foreground-changed"};
// The close request's payload when no tray icon is shown (null otherwise), so that the page's
// question does not offer the tray.
struct CloseRequest {
  bool tray_icon = false;
};
constexpr auto record_table(const CloseRequest*) {
  return core::record<CloseRequest>("CloseRequest", core::field("trayIcon", &CloseRequest::tray_icon));
}

// Null when the window may go to the tray; a request saying there is no tray icon otherwise.
inline constexpr core::PageEvent<std::optional<CloseRequest>> kCloseRequestedEvent{"ondra://close-requested"};
using core::to_json;

// Hiding to the tray is refused while no notification area shows the icon.
inline constexpr std::string_view kNoTrayShown = "Nenhuma área de notificação mostra o ícone do Ondra.";

// Logical size of the quick panel and its distance from the right and bottom edges.
inline constexpr int kFlyoutWidth = 390;
inline constexpr int kFlyoutHeight = 740;
inline constexpr int kFlyoutMarginRight = 16;
inline constexpr int kFlyoutMarginBottom = 56;

struct WindowEvent {
  enum class Kind { focus_changed, close_requested, other };
  Kind kind = Kind::other;
  bool focused = false;  // the new focus state of a focus change
};

// Acts on focus changes and close requests of both windows. True when the close must be
// prevented (the window is hidden or kept instead).
bool handle_window_event(AppHandle& app, std::string_view label, const WindowEvent& event);

// "frontend_ready": the page's first word shows the main window, unless the program was
// started to the tray. A later one (the page loaded again) leaves every window as it is.
core::Status on_frontend_ready(AppHandle& app, std::span<const std::string> arguments);

// A window's page is loaded again at most this often after its web process ended or the page
// did not start: a page that brings its process down each time it starts, or never starts,
// then gives way to the window's own message rather than being restarted without end.
inline constexpr std::size_t kPageReloadsPerSpan = 3;
inline constexpr std::chrono::seconds kPageReloadSpan{60};

// A page makes each step of its start (its first load committed, loaded, and for the main
// page "frontend_ready") within this long after the step before, or it is taken not to start:
// its web process is ended and the page loaded again, under the limit above.
inline constexpr std::chrono::seconds kPageStartStepBound{10};

// The web process that drew window `label`'s page has ended, or the page did not start. True
// when the window system is to load that page again now; the windows themselves are left as
// they are (a hidden window stays hidden, a shown one shows its page again once loaded).
bool on_page_process_ended(AppHandle& app, std::string_view label, SteadyTime now);

// The text the window shows in place of a page past the limit, with a button that loads it again.
inline constexpr std::string_view kPageStoppedText = "A página do Ondra parou de responder.";
inline constexpr std::string_view kLoadPageAgainLabel = "Carregar novamente";

// Window `label` shows the message in place of its page. A main window that was never shown
// (its page never said that it was ready) is shown now, so that the start is not left with
// nothing to see, unless the program was started to the tray.
void on_page_stopped(AppHandle& app, std::string_view label, std::span<const std::string> arguments);

// A close request of the main window that its page does not take within this long is acted on
// without the page.
inline constexpr std::chrono::milliseconds kCloseAnswerBound{2000};

// The main page did not take a close request (not loaded, frozen, stopped): the window hides
// to the tray where an icon is shown, and otherwise the program quits (asking first, natively,
// while an upgrade runs).
void close_without_page(AppHandle& app);

// Hides the quick panel, then shows, unminimizes and focuses the main window.
core::Status reveal_main_window(AppHandle& app);

// What a later start of the program asks of this one: the main window restored and raised.
void restore_main_window(AppHandle& app);

core::Status hide_flyout_window(AppHandle& app);
core::Status minimize_main_to_tray(AppHandle& app, std::string_view window);
core::Status minimize_and_remember(AppHandle& app, std::string_view window);
bool window_is_foreground(AppHandle& app, std::string_view window);
void exit_application(AppHandle& app);

// Whether a window's page reads an event. The disk scan's progress, with its live tree several
// times a second, is read only by the main window's analyzer: the quick panel is not sent it.
bool window_reads_event(std::string_view label, std::string_view event);

// Shows and places the quick panel when hidden, hides it when shown.
core::Status toggle_flyout_window(AppHandle& app);

// Gives both windows (those that exist) the light or dark look.
void apply_window_theme(AppHandle& app, bool dark);

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// The quick panel's top-left corner near the lower right of a monitor, measured from the
// virtual desktop's origin, in logical pixels.
Point flyout_position(const MonitorInfo& monitor);

}  // namespace ondra::shell
