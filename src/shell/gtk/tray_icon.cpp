/*
 * Turns the tray's menu entries, picture and tooltip into a GtkStatusIcon with a GtkMenu, and
 * turns clicks on them back into calls to the tray's rules. create_icon comes first: it makes the
 * icon, connects the signals and installs the first menu, and the setters fail until then. Left
 * clicks go straight to on_tray_icon_event, while a menu choice waits for an idle callback. The
 * visibility of the menu and of the quick panel is kept in two flags, from which apply_tooltip
 * decides whether the tooltip may show.
 */
#include "shell/gtk/tray_icon.hpp"

#include <cstdio>
#include <string>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window_slot.hpp"
#include "shell/tray.hpp"
#include "shell/window_rules.hpp"

// GtkStatusIcon is deprecated in GTK 3 but is the one X11 notification-area icon GTK has
// that reports the left click the quick panel needs.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace ondra::shell::gtk {

namespace {

// A notification area embeds the icon shortly after it appears; none by then means none.
constexpr guint kEmbedWaitMs = 3000;

const char* kItemId = "ondra-tray-id";

// Holds its own copy of the id, as the item with the original may be destroyed before the idle
// callback runs; run_menu_choice deletes it.
struct MenuChoice {
  StatusIconTray* tray;
  std::string id;
};

// After the menu has closed: a choice may rebuild the menu, which must not happen while
// one of its items is still being activated.
gboolean run_menu_choice(gpointer data) {
  auto* choice = static_cast<MenuChoice*>(data);
  on_tray_menu_event(choice->tray->app(), choice->id);
  delete choice;
  return G_SOURCE_REMOVE;
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId));
  if (!id) return;
  if (tracing()) trace(std::string("tray menu ") + id);
  g_idle_add(run_menu_choice, new MenuChoice{static_cast<StatusIconTray*>(data), id});
}

// Declared ahead because make_menu and make_item call each other, once for each level of submenu.
GtkWidget* make_item(const TrayMenuItem& entry, StatusIconTray* tray);

GtkWidget* make_menu(const std::vector<TrayMenuItem>& entries, StatusIconTray* tray) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuItem& entry : entries) gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(entry, tray));
  gtk_widget_show_all(menu);
  return menu;
}

GtkWidget* make_item(const TrayMenuItem& entry, StatusIconTray* tray) {
  GtkWidget* item = nullptr;
  switch (entry.kind) {
    case TrayMenuItem::Kind::separator:
      return gtk_separator_menu_item_new();
    case TrayMenuItem::Kind::submenu:
      item = gtk_menu_item_new_with_label(entry.label.c_str());
      // A submenu returns without an id or an activate handler, so only its children can be
      // chosen.
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), make_menu(entry.children, tray));
      return item;
    case TrayMenuItem::Kind::check:
      item = gtk_check_menu_item_new_with_label(entry.label.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
      break;
    case TrayMenuItem::Kind::item:
      item = gtk_menu_item_new_with_label(entry.label.c_str());
      break;
  }
  gtk_widget_set_sensitive(item, entry.enabled);
  // The item owns this copy of the id and frees it at its own end, so the entries it was built
  // from need not outlive the menu.
  g_object_set_data_full(G_OBJECT(item), kItemId, g_strdup(entry.id.c_str()), g_free);
  // Connected after the check mark is set, so building the menu chooses nothing.
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), tray);
  return item;
}

GdkPixbuf* make_pixbuf(const TrayImage& image) {
  // Four bytes a pixel and no row padding: a 22 by 22 image must hold exactly 1936 bytes. A
  // mismatch gives null, which create_icon tolerates and set_image reports as a failure.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width * image.height * 4))
    return nullptr;
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so the
  // caller's image may go as soon as this returns.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  // Other buttons pass on unhandled, so GTK can still turn a right click into popup-menu.
  if (event->button != 1) return FALSE;
  AppHandle& app = static_cast<StatusIconTray*>(data)->app();
  // GDK reports the second press of a double click twice, first as a plain press, then as
  // GDK_2BUTTON_PRESS. The rules therefore see left_pressed clear the pending mark before
  // left_double_click sets it, and the release that follows opens nothing.
  if (event->type == GDK_BUTTON_PRESS) on_tray_icon_event(app, TrayIconEvent::left_pressed);
  if (event->type == GDK_2BUTTON_PRESS) on_tray_icon_event(app, TrayIconEvent::left_double_click);
  return FALSE;
}

gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  if (event->button != 1) return FALSE;
  if (tracing()) trace("tray left click");
  on_tray_icon_event(static_cast<StatusIconTray*>(data)->app(), TrayIconEvent::left_click_released);
  return TRUE;
}

void on_popup_menu(GtkStatusIcon*, guint, guint32, gpointer data) {
  auto* tray = static_cast<StatusIconTray*>(data);
  // Leaves before the flag is set: with no menu to hide later, nothing would clear it and the
  // tooltip would stay off.
  if (!tray->menu()) return;
  if (tracing()) trace("tray menu shown");
  tray->set_menu_open(true);
  gtk_menu_popup_at_pointer(tray->menu(), nullptr);
}

void on_menu_hidden(GtkWidget*, gpointer data) { static_cast<StatusIconTray*>(data)->set_menu_open(false); }

void on_panel_mapped(GtkWidget*, gpointer data) { static_cast<StatusIconTray*>(data)->set_panel_open(true); }

void on_panel_unmapped(GtkWidget*, gpointer data) { static_cast<StatusIconTray*>(data)->set_panel_open(false); }

void on_embedded_changed(GtkStatusIcon* icon, GParamSpec*, gpointer) {
  if (tracing()) trace(gtk_status_icon_is_embedded(icon) ? "tray embedded" : "tray not embedded");
}

// A missing area is only reported; the icon stays, so an area that appears later can still embed
// it.
gboolean report_missing_area(gpointer data) {
  if (!gtk_status_icon_is_embedded(GTK_STATUS_ICON(data))) {
    std::fputs("Sem tray icon: nenhuma área de notificação recebeu o ícone do Ondra.\n", stderr);
    std::fflush(stderr);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

StatusIconTray::~StatusIconTray() {
  if (menu_) gtk_widget_destroy(GTK_WIDGET(menu_));
  if (icon_) g_object_unref(icon_);
}

core::Status StatusIconTray::create_icon(std::string_view tooltip, const TrayMenu& menu, const TrayImage* image) {
  icon_ = gtk_status_icon_new();
  if (!icon_) return core::fail("o sistema de janelas não criou o ícone da bandeja");
  // No gtk_status_icon_set_name: GTK makes the icon's window again to rename it, under a
  // notification area that may already be embedding the first one, and GDK then writes a
  // critical line at every start. The window's class is the program's name already.
  tooltip_ = std::string(tooltip);
  gtk_status_icon_set_tooltip_text(icon_, tooltip_.c_str());
  // The panel's window must exist by now, as only windows found at this moment are connected.
  follow_panel_window();
  // No image, or one that make_pixbuf rejects, leaves the icon without a picture but does not fail
  // the creation.
  if (GdkPixbuf* pixbuf = image ? make_pixbuf(*image) : nullptr) {
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
    g_object_unref(pixbuf);
  }
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
  g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded_changed), this);
  g_timeout_add(kEmbedWaitMs, report_missing_area, icon_);
  gtk_status_icon_set_visible(icon_, TRUE);
  // Atomic because the thread that refreshes the tooltip asks has_icon while the main thread may
  // be here.
  created_ = true;
  return set_menu(menu);
}

// has_icon says that the icon was made; this says whether a notification area holds it now.
bool StatusIconTray::icon_shown() { return icon_ && gtk_status_icon_is_embedded(icon_); }

core::Status StatusIconTray::set_menu(const TrayMenu& menu) {
  if (!icon_) return core::fail("o ícone da bandeja não existe");
  GtkWidget* next = make_menu(menu, this);
  // Takes over the new menu's floating reference. Destroying a replaced menu does not release that
  // reference, hence the separate unref below.
  g_object_ref_sink(next);
  if (menu_) {
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
  menu_ = GTK_MENU(next);
  // Each new menu needs its own handler, or menu_open_ would stay true after that menu closes.
  g_signal_connect(next, "hide", G_CALLBACK(on_menu_hidden), this);
  return core::ok_status();
}

void StatusIconTray::follow_panel_window() {
  // With another kind of AppHandle there are no slots to follow, and only the menu can silence the
  // tooltip.
  auto* shell = dynamic_cast<GtkShell*>(&app_);
  if (!shell) return;
  for (const auto& slot : shell->slots()) {
    if (slot->config.label != kFlyoutWindow || !slot->window) continue;
    g_signal_connect(slot->window, "map", G_CALLBACK(on_panel_mapped), this);
    g_signal_connect(slot->window, "unmap", G_CALLBACK(on_panel_unmapped), this);
  }
}

void StatusIconTray::set_menu_open(bool open) {
  menu_open_ = open;
  apply_tooltip();
}

void StatusIconTray::set_panel_open(bool open) {
  panel_open_ = open;
  apply_tooltip();
}

void StatusIconTray::apply_tooltip() {
  if (!icon_) return;
  // If the menu opens while the panel is up, closing the menu alone keeps this true; the text
  // returns once the panel is unmapped too.
  const bool quiet = menu_open_ || panel_open_;
  if (quiet) {
    gtk_status_icon_set_has_tooltip(icon_, FALSE);
    // A tooltip already on screen goes at once, not at the pointer's next move.
    gtk_tooltip_trigger_tooltip_query(gdk_display_get_default());
  } else {
    gtk_status_icon_set_tooltip_text(icon_, tooltip_.c_str());
  }
  if (quiet != tooltip_quiet_ && tracing()) trace(quiet ? "tray tooltip off" : "tray tooltip on");
  tooltip_quiet_ = quiet;
}

core::Status StatusIconTray::set_tooltip(std::string_view text) {
  if (!created_) return core::fail("o ícone da bandeja não existe");
  // The text is copied because the work may be queued beyond this call, when the caller's view may
  // be gone. tooltip_ changes inside the work, on the thread where apply_tooltip reads it, so it
  // needs no lock.
  on_main_thread([this, tooltip = std::string(text)] {
    tooltip_ = tooltip;
    // Setting the text shows the tooltip again: while it is away, only the text is kept.
    if (!tooltip_quiet_) gtk_status_icon_set_tooltip_text(icon_, tooltip_.c_str());
    if (tracing()) trace("tray tooltip " + tooltip);
  });
  return core::ok_status();
}

core::Status StatusIconTray::set_image(const TrayImage& image) {
  if (!icon_) return core::fail("o ícone da bandeja não existe");
  GdkPixbuf* pixbuf = make_pixbuf(image);
  // A rejected image leaves the current picture in place.
  if (!pixbuf) return core::fail("o sistema de janelas recusou a imagem do ícone da bandeja");
  gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
  g_object_unref(pixbuf);
  return core::ok_status();
}

}  // namespace ondra::shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
