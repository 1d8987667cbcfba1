#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/gtk/tray_icon.hpp"
#include "shell/gtk/window_slot.hpp"
#include "shell/window_host.hpp"
#include "shell/window_rules.hpp"

namespace ondra::shell::gtk {

namespace {

void report_window_event(WindowSlot& slot, const WindowEvent& event, bool* prevented = nullptr) {
  const bool prevent = handle_window_event(*slot.shell, slot.config.label, event);
  if (prevented) *prevented = prevent;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  bool prevent = false;
  report_window_event(*static_cast<WindowSlot*>(data), {WindowEvent::Kind::close_requested, false}, &prevent);
  return prevent ? TRUE : FALSE;
}

// The page's own close button (window.close()) is a close request like the title bar's.
void on_page_close(WebKitWebView*, gpointer data) {
  report_window_event(*static_cast<WindowSlot*>(data), {WindowEvent::Kind::close_requested, false});
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  report_window_event(*static_cast<WindowSlot*>(data), {WindowEvent::Kind::focus_changed, true});
  return FALSE;
}

gboolean on_focus_out(GtkWidget* window, GdkEvent*, gpointer data) {
  // Hiding a window takes its focus too; whoever hid it has already told the pages.
  if (!gtk_widget_get_visible(window)) return FALSE;
  report_window_event(*static_cast<WindowSlot*>(data), {WindowEvent::Kind::focus_changed, false});
  return FALSE;
}

// The pages never leave the program's origin: links elsewhere go through the opener. A file
// the page made itself and offers for download is saved.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view address = uri ? uri : "";
  const bool own = address.starts_with(std::string(kPageOrigin) + "/");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_download(address)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  if (event == WEBKIT_LOAD_STARTED) slot.page_listening = false;
  // The page's first answer has reached its web process: the process runs and serves it.
  if (event == WEBKIT_LOAD_COMMITTED && slot.placeholder_done && shows_own_page(view)) page_start_step(slot, false);
  if (event != WEBKIT_LOAD_FINISHED) return;
  // A page asked for while the empty first document still loaded starts now: a second load
  // sent into a view in the middle of its first one loses the web process.
  if (!slot.placeholder_done) {
    slot.placeholder_done = true;
    if (slot.page_requested) load_own_page(slot);
    return;
  }
  slot.page_listening = slot.page_requested && shows_own_page(view);
  if (!slot.page_listening) return;
  // The main page has started once it has said that it is ready; any other once loaded.
  page_start_step(slot, slot.config.label != kMainWindow);
  slot.shell->page_loaded(slot);
  if (slot.show_when_loaded) {
    slot.show_when_loaded = false;
    gtk_widget_show(GTK_WIDGET(slot.window));
    gtk_window_present(slot.window);
  }
}

void load_placeholder(WindowSlot& slot) {
  slot.placeholder_done = false;
  webkit_web_view_load_html(slot.view, "<!doctype html>", std::string(kPlaceholderAddress).c_str());
}

// The window's page again, in the window as it is: shown or hidden, it is not touched. A
// window asked to show meanwhile shows once the page has loaded, as at its first opening.
gboolean load_page_again(gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  trace_window(slot, "page loading again");
  if (!slot.page_requested) {
    load_placeholder(slot);  // its page starts, as before, when the window is first shown
    return G_SOURCE_REMOVE;
  }
  slot.placeholder_done = true;
  load_own_page(slot);
  return G_SOURCE_REMOVE;
}

// The web process has ended (it crashed, or was killed): the view is left blank and its
// page no longer listens. Both windows share that process and hear of it each; the loads
// start once every view has heard, from the loop. A page past its reload limit gives way to
// the window's message.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  slot.page_listening = false;
  trace_window(slot, "web process ended");
  // Ended because this page did not start: that end is counted and its load is on its way.
  if (std::exchange(slot.ended_by_watch, false)) return;
  if (slot.page_stopped) return;
  if (!on_page_process_ended(*slot.shell, slot.config.label, std::chrono::steady_clock::now())) {
    show_page_stopped(slot);
    return;
  }
  g_idle_add(load_page_again, &slot);
}

gboolean show_stopped_page(gpointer data) {
  show_page_stopped(*static_cast<WindowSlot*>(data));
  return G_SOURCE_REMOVE;
}

void on_map(GtkWidget*, gpointer data) { trace_window(*static_cast<WindowSlot*>(data), "mapped"); }
void on_unmap(GtkWidget*, gpointer data) { trace_window(*static_cast<WindowSlot*>(data), "unmapped"); }

void configure_window(WindowSlot& slot) {
  const WindowConfig& config = slot.config;
  GtkWindow* window = slot.window;
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.size.width, config.size.height);
  if (config.min_size) {
    GdkGeometry hints{};
    hints.min_width = config.min_size->width;
    hints.min_height = config.min_size->height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  if (!config.resizable) gtk_widget_set_size_request(GTK_WIDGET(window), config.size.width, config.size.height);
}

// The views' settings were chosen by measuring the whole program with both windows open:
// - the second view is related to the first, so both pages share one web process (each
//   process holds its own copy of the page's code and style: about 85 MB);
// - no hardware acceleration: with software GL, compositing layers cost the main page
//   about 170 MB and more processor time, and these pages have nothing that needs them;
// - the smallest cache model: every page resource is embedded in the program.
WebKitWebView* create_view(WindowSlot& slot, WebKitWebContext* context, WebKitWebView* related) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  attach_bridge(slot, content);
  auto* view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!slot.config.file_drop) gtk_drag_dest_unset(GTK_WIDGET(view));
  g_signal_connect(view, "close", G_CALLBACK(on_page_close), &slot);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &slot);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &slot);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &slot);
  return view;
}

// The web process measures its own memory every 30 s by reading all of /proc/self/smaps,
// about 25 ms each time on this page: once every 5 minutes is enough for two small pages.
constexpr double kMemoryCheckSeconds = 300;

WebKitWebContext* create_web_context() {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  return context;
}

// The application icon at 32 x 32, embedded in the configuration, for both windows.
void set_default_window_icon(const AppConfig& config) {
  const std::vector<std::uint8_t>& rgba = config.window_icon_rgba;
  if (rgba.size() != static_cast<std::size_t>(kWindowIconSize * kWindowIconSize * 4)) return;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize, kWindowIconSize,
                                              kWindowIconSize * 4);
  g_bytes_unref(bytes);
  if (!icon) return;
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

// WebKit says on standard error, at every start, that it turns hardware acceleration off as
// GTK has no GL: that is the views' own setting, so that one line is dropped and every other
// message is written as usual.
constexpr std::string_view kGlDisabledNotice = "Disabled hardware acceleration because GTK failed to initialize GL";

GLogWriterOutput write_log_message(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  // A fatal error (WebKit's, when a web process dies at launch) is written as usual; the
  // program then starts itself again rather than end.
  if (level & G_LOG_LEVEL_ERROR) {
    const GLogWriterOutput written = g_log_writer_default(level, fields, count, nullptr);
    restart_after_fatal_error();
    return written;
  }
  for (gsize i = 0; i < count; ++i) {
    if (std::string_view(fields[i].key) != "MESSAGE" || !fields[i].value) continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    const std::string_view message = fields[i].length < 0
                                         ? std::string_view(text)
                                         : std::string_view(text, static_cast<std::size_t>(fields[i].length));
    if (message.starts_with(kGlDisabledNotice)) return G_LOG_WRITER_HANDLED;
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

void drop_gl_disabled_notice() {
  static const bool installed = [] {
    g_log_set_writer_func(write_log_message, nullptr, nullptr);  // once per process, as GLib requires
    return true;
  }();
  (void)installed;
}

// Environment settings that GTK or WebKit read while they start, set for that moment only: a
// user's own value stands, and what was set here is taken out again at the end of the scope,
// so that no program started later inherits it.
class TemporarySettings {
 public:
  TemporarySettings() = default;
  TemporarySettings(const TemporarySettings&) = delete;
  TemporarySettings& operator=(const TemporarySettings&) = delete;
  ~TemporarySettings() {
    for (const char* name : set_) g_unsetenv(name);
  }
  void set(const char* name, const char* value) {
    if (g_getenv(name)) return;
    g_setenv(name, value, TRUE);
    set_.push_back(name);
  }

 private:
  std::vector<const char*> set_;
};

// Opening the display, GDK probes GLX to choose a visual for GL drawing, which loads the GL
// driver (with software rendering, all of LLVM): about a quarter of a second before the first
// window and several megabytes. Nothing in these windows draws with GL, so the probe is
// switched off through GTK's own setting, unless the user set it, and the setting is taken
// out again so that no program started later inherits it.
bool open_display_without_gl() {
  drop_gl_disabled_notice();
  TemporarySettings settings;
  settings.set("GDK_GL", "disable");
  return gtk_init_check(nullptr, nullptr);
}

// The views draw without the GPU, so the web process hands its frames over in shared memory.
// Left to itself, WebKit would also set up EGL in this process, only to learn whether frames
// could travel as DMA buffers and which render node to name to the web process: that loads
// the GL driver and, with software rendering, all of LLVM (about 20 MB and a tenth of a
// second at start). WebKit's own two settings say both up front, while the views are made.
class SharedMemoryFrames {
 public:
  SharedMemoryFrames() {
    settings_.set("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    settings_.set("WEBKIT_WEB_RENDER_DEVICE_FILE", first_render_node().c_str());
  }

 private:
  // The node WebKit would have found; without one (no GPU), a name that opens no device, as
  // nothing here is drawn by one.
  static std::string first_render_node() {
    std::vector<std::string> nodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
      if (entry.path().filename().string().starts_with("renderD")) nodes.push_back(entry.path().string());
    std::sort(nodes.begin(), nodes.end());
    return nodes.empty() ? "/dev/null" : nodes.front();
  }
  TemporarySettings settings_;
};

core::Status window_missing(std::string_view label) { return core::fail("window not found: " + std::string(label)); }

}  // namespace

GtkShell::GtkShell(AppConfig config) : config_(std::move(config)) {}

GtkShell::~GtkShell() = default;

core::Result<std::shared_ptr<GtkShell>> GtkShell::create(AppConfig config) {
  if (!open_display_without_gl()) return core::fail("failed to initialize GTK: cannot open the display");
  if (tracing()) trace("GTK ready");
  std::shared_ptr<GtkShell> shell(new GtkShell(std::move(config)));
  {
    const SharedMemoryFrames frames;
    shell->create_windows();
  }
  shell->tray_ = std::make_unique<StatusIconTray>(*shell);
  return shell;
}

TrayHost& GtkShell::tray() { return *tray_; }

void GtkShell::create_windows() {
  WebKitWebContext* context = create_web_context();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(context, config_);
  handle_downloads(context);
  set_default_window_icon(config_);
  for (const WindowConfig& window_config : config_.windows) {
    auto slot = std::make_unique<WindowSlot>();
    slot->shell = this;
    slot->config = window_config;
    slot->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    configure_window(*slot);
    if (window_config.remember_geometry) remember_geometry(*slot);
    g_signal_connect(slot->window, "delete-event", G_CALLBACK(on_delete), slot.get());
    g_signal_connect(slot->window, "focus-in-event", G_CALLBACK(on_focus_in), slot.get());
    g_signal_connect(slot->window, "focus-out-event", G_CALLBACK(on_focus_out), slot.get());
    g_signal_connect(slot->window, "map", G_CALLBACK(on_map), slot.get());
    g_signal_connect(slot->window, "unmap", G_CALLBACK(on_unmap), slot.get());
    slots_.push_back(std::move(slot));
  }
  // Every window gets its view now, related to the first so that all pages share one web
  // process. The main window's page starts at once: it tells when the window may be shown.
  // Every other window's page starts when that window is first shown, so a quick panel
  // that is never opened costs no page, no script and no drawing, and the first seconds
  // run one page instead of two.
  WebKitWebView* first = nullptr;
  for (const auto& slot : slots_) {
    slot->view = create_view(*slot, context, first);
    if (!first) first = slot->view;
    build_window_content(*slot);
    if (slot->config.label == kMainWindow && restarts_reached_reload_limit()) {
      // Its page brought the program down at each of its last starts: the window shows its
      // message, once the loop runs, and loads the page again only at the user's word.
      slot->placeholder_done = true;
      slot->page_requested = true;
      g_idle_add(show_stopped_page, slot.get());
    } else if (slot->config.label == kMainWindow) {
      slot->placeholder_done = true;
      ensure_page(*slot);
    } else {
      // A view related to another must make its first load while that page still loads, or
      // WebKit never starts its later loads: an empty document now, the page on first show.
      load_placeholder(*slot);
    }
  }
}

void GtkShell::ensure_page(WindowSlot& slot) {
  if (slot.page_requested) return;
  slot.page_requested = true;
  if (tracing()) trace_window(slot, "page requested");
  if (slot.placeholder_done) load_own_page(slot);
}

void GtkShell::watch_instance_requests(platform::InstanceGuard& guard) {
  guard.serve_show_requests([this] {
    on_main_thread([this] {
      if (tracing()) trace("instance request: show main");
      restore_main_window(*this);
    });
  });
}

int GtkShell::run_event_loop() {
  gtk_main();
  return exit_code_;
}

void GtkShell::exit_app(int code) {
  on_main_thread([this, code] {
    exit_code_ = code;
    gtk_main_quit();
  });
}

WindowSlot* GtkShell::slot(std::string_view label) {
  for (const auto& candidate : slots_)
    if (candidate->config.label == label) return candidate.get();
  return nullptr;
}

bool GtkShell::has_window(std::string_view label) { return slot(label) != nullptr; }

// A window whose page is still loading is shown once it has loaded, with its page drawn,
// rather than as an empty frame that fills in a moment later (the quick panel's first
// opening).
bool GtkShell::defer_until_loaded(WindowSlot& slot) {
  ensure_page(slot);
  if (slot.page_listening || slot.page_stopped || slot.config.label == kMainWindow) return false;
  if (tracing() && !slot.show_when_loaded) trace_window(slot, "shown once loaded");
  slot.show_when_loaded = true;
  return true;
}

core::Status GtkShell::show(std::string_view label) {
  WindowSlot* found = slot(label);
  if (!found) return window_missing(label);
  if (defer_until_loaded(*found)) return core::ok_status();
  gtk_widget_show(GTK_WIDGET(found->window));
  return core::ok_status();
}

core::Status GtkShell::hide(std::string_view label) {
  WindowSlot* found = slot(label);
  if (!found) return window_missing(label);
  if (tracing() && found->show_when_loaded) trace_window(*found, "no longer shown once loaded");
  found->show_when_loaded = false;
  gtk_widget_hide(GTK_WIDGET(found->window));
  return core::ok_status();
}

core::Status GtkShell::unminimize(std::string_view label) {
  WindowSlot* found = slot(label);
  if (!found) return window_missing(label);
  gtk_window_deiconify(found->window);
  return core::ok_status();
}

core::Status GtkShell::focus(std::string_view label) {
  WindowSlot* found = slot(label);
  if (!found) return window_missing(label);
  if (defer_until_loaded(*found)) return core::ok_status();
  gtk_window_present(found->window);
  return core::ok_status();
}

core::Status GtkShell::move(std::string_view label, int x, int y) {
  WindowSlot* found = slot(label);
  if (!found) return window_missing(label);
  gtk_window_move(found->window, x, y);
  return core::ok_status();
}

core::Result<bool> GtkShell::is_visible(std::string_view label) {
  WindowSlot* found = slot(label);
  if (!found) return core::fail("window not found: " + std::string(label));
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(found->window)));
}

core::Result<bool> GtkShell::is_focused(std::string_view label) {
  WindowSlot* found = slot(label);
  if (!found) return core::fail("window not found: " + std::string(label));
  return static_cast<bool>(gtk_window_is_active(found->window));
}

std::optional<MonitorInfo> GtkShell::current_monitor(std::string_view label) {
  WindowSlot* found = slot(label);
  GdkDisplay* display = gdk_display_get_default();
  if (!found || !display) return std::nullopt;
  gtk_widget_realize(GTK_WIDGET(found->window));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(found->window));
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return std::nullopt;
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
  return MonitorInfo{geometry.width * scale, geometry.height * scale, static_cast<double>(scale),
                     Rect{work_area.x, work_area.y, work_area.width, work_area.height}};
}

void GtkShell::apply_theme(std::string_view label, bool dark) {
  WindowSlot* found = slot(label);
  if (!found) return;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  const GdkRGBA background =
      dark ? GdkRGBA{24 / 255.0, 27 / 255.0, 32 / 255.0, 1.0} : GdkRGBA{230 / 255.0, 237 / 255.0, 245 / 255.0, 1.0};
  webkit_web_view_set_background_color(found->view, &background);
}

}  // namespace ondra::shell::gtk
