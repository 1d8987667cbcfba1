#pragma once
// What the GTK shell keeps per window, and the pieces that set a window up. Internal to the
// shell's GTK folder.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "shell/app_config.hpp"

namespace ondra::shell::gtk {

class GtkShell;

// Pages are served under this origin; requests are accepted only from pages under it.
inline constexpr std::string_view kPageScheme = "ondra";
inline constexpr std::string_view kPageOrigin = "ondra://localhost";
// The empty document a window shows until its page is first asked for; not one of our pages.
inline constexpr std::string_view kPlaceholderAddress = "ondra://localhost/.hidden-window";

struct WindowSlot {
  GtkShell* shell = nullptr;
  WindowConfig config;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkStack* content = nullptr;    // the page's view, or the message that stands for a stopped page
  GtkWidget* notice = nullptr;    // a bar over the page saying the program restarted (main only)
  guint geometry_save = 0;        // pending debounced save of the remembered geometry
  guint start_watch = 0;          // pending check that the page's start has made its next step
  bool ended_by_watch = false;    // the web process is being ended because the page did not start
  bool page_stopped = false;      // past its reload limit: the window shows the message
  bool page_requested = false;    // the page is loaded when the window is first shown (main: at start)
  bool placeholder_done = false;  // the empty first document has loaded (main: has none)
  bool show_when_loaded = false;  // shown (and brought forward) once its page has loaded
  // The view shows one of our pages, fully loaded: events sent now reach it. Read from
  // any thread.
  std::atomic<bool> page_listening{false};
};

// Runs `work` on the main thread: at once when called inside its event loop, else queued for
// that loop. Every hand-over from another thread goes through here; work handed over before
// the loop runs (a later start's request during set-up) waits until it does.
void on_main_thread(std::function<void()> work);

// True when the view shows one of the program's own pages.
bool shows_own_page(WebKitWebView* view);

// The shell's custom scheme, serving the embedded page to every web view of `context`.
void register_page_scheme(WebKitWebContext* context, const AppConfig& config);

// The script-message bridge of one window's page: commands and opening addresses.
void attach_bridge(WindowSlot& slot, WebKitUserContentManager* content);

// Runs `script` in the window's page, when the page is one of ours. Main thread only.
void run_in_page(WindowSlot& slot, const std::string& script, std::string_view what);

// The page's call that delivers event `name` with `payload` (the page's event entry must exist).
std::string event_call(std::string_view name, const core::Json& payload);

// Loads the window's own page, and watches that its start makes each next step in time.
void load_own_page(WindowSlot& slot);
// The page has made a step of its start: the watch waits for the next one (`done`: none left).
void page_start_step(WindowSlot& slot, bool done);
// Shows the message that stands for a page past its reload limit, with its button.
void show_page_stopped(WindowSlot& slot);
// The message and the restart notice, built once per window around its view.
void build_window_content(WindowSlot& slot);

// The program restarts its own executable once after WebKit ended it with a fatal error (a web
// process that died at launch); `take_restart_mark` reads, at start, whether this run is that
// restart, and `restarted` answers it.
void take_restart_mark();
bool restarted();
// The restarts within the reload span have reached the pages' reload limit.
bool restarts_reached_reload_limit();
void restart_after_fatal_error();

// True for a download that one of the program's pages made itself (a blob of its origin).
bool is_page_download(std::string_view address);

// Saves the pages' downloads into the user's downloads folder, each file written whole.
void handle_downloads(WebKitWebContext* context);

// Applies the remembered size and maximized state and records them as they change.
void remember_geometry(WindowSlot& slot);

// Test-only state lines on standard error, when ONDRA_SHELL_TRACE is set.
bool tracing();
void trace(std::string_view line);
// A window's state line: "window <label> <state>".
void trace_window(const WindowSlot& slot, std::string_view state);

}  // namespace ondra::shell::gtk
