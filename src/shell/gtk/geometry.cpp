// The main window's size and maximized state across runs. Saved a moment after the last
// change, so a drag-resize writes the file once.

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/window_state.hpp"
#include "shell/gtk/window_slot.hpp"

namespace ondra::shell::gtk {

namespace {

constexpr guint kSaveDelayMs = 400;

bool is_maximized(GtkWindow* window) { return gtk_window_is_maximized(window); }

gboolean save_now(gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  slot.geometry_save = 0;
  auto remembered = platform::load_window_geometry(platform::window_state_path(), slot.config.label);
  platform::WindowGeometry geometry =
      remembered.value_or(platform::WindowGeometry{slot.config.size.width, slot.config.size.height, false});
  // A maximized window keeps the size it had before, so un-maximizing next run restores it.
  if (!is_maximized(slot.window)) gtk_window_get_size(slot.window, &geometry.width, &geometry.height);
  geometry.maximized = is_maximized(slot.window);
  (void)platform::save_window_geometry(platform::window_state_path(), slot.config.label, geometry);
  return G_SOURCE_REMOVE;
}

void schedule_save(WindowSlot& slot) {
  if (!gtk_widget_get_visible(GTK_WIDGET(slot.window))) return;
  if (slot.geometry_save) g_source_remove(slot.geometry_save);
  slot.geometry_save = g_timeout_add(kSaveDelayMs, &save_now, &slot);
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  schedule_save(*static_cast<WindowSlot*>(data));
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) schedule_save(*static_cast<WindowSlot*>(data));
  return FALSE;
}

// The largest monitor's size in logical pixels; empty when the display reports none.
std::optional<std::pair<int, int>> largest_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  const int count = display ? gdk_display_get_n_monitors(display) : 0;
  std::optional<std::pair<int, int>> largest;
  for (int i = 0; i < count; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (!largest) largest.emplace(0, 0);
    largest->first = std::max(largest->first, area.width);
    largest->second = std::max(largest->second, area.height);
  }
  return largest;
}

}  // namespace

void remember_geometry(WindowSlot& slot) {
  if (auto remembered = platform::load_window_geometry(platform::window_state_path(), slot.config.label)) {
    int width = remembered->width;
    int height = remembered->height;
    // A size no monitor can show (a damaged file) would leave the window's edges out of reach.
    if (auto screen = largest_monitor()) {
      width = std::min(width, screen->first);
      height = std::min(height, screen->second);
    }
    if (slot.config.min_size) {
      width = std::max(width, slot.config.min_size->width);
      height = std::max(height, slot.config.min_size->height);
    }
    gtk_window_set_default_size(slot.window, width, height);
    if (remembered->maximized) gtk_window_maximize(slot.window);
  }
  g_signal_connect(slot.window, "configure-event", G_CALLBACK(on_configure), &slot);
  g_signal_connect(slot.window, "window-state-event", G_CALLBACK(on_state), &slot);
}

}  // namespace ondra::shell::gtk
