#pragma once
// The tray icon on X11: a GtkStatusIcon, which an XEmbed notification area (the desktop's
// panel, or trayer) embeds. Left click and double click go to the tray's rules; the right
// click opens the menu.

#include <gtk/gtk.h>

#include <atomic>
#include <string>

#include "shell/app_handle.hpp"
#include "shell/tray_host.hpp"

namespace ondra::shell::gtk {

class StatusIconTray final : public TrayHost {
 public:
  explicit StatusIconTray(AppHandle& app) : app_(app) {}
  ~StatusIconTray() override;

  core::Status create_icon(std::string_view tooltip, const TrayMenu& menu, const TrayImage* image) override;
  bool has_icon() override { return created_; }
  bool icon_shown() override;
  core::Status set_menu(const TrayMenu& menu) override;
  core::Status set_tooltip(std::string_view text) override;
  core::Status set_image(const TrayImage& image) override;

  AppHandle& app() { return app_; }
  GtkMenu* menu() { return menu_; }

  // The tooltip stays away while the menu or the quick panel is open over the icon, and
  // comes back, with its latest text, once both are closed. Main thread only.
  void set_menu_open(bool open);
  void set_panel_open(bool open);

 private:
  void follow_panel_window();
  void apply_tooltip();

  AppHandle& app_;
  GtkStatusIcon* icon_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::atomic<bool> created_{false};
  std::string tooltip_;
  bool menu_open_ = false;
  bool panel_open_ = false;
  bool tooltip_quiet_ = false;
};

}  // namespace ondra::shell::gtk
