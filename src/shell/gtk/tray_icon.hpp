#pragma once
// The tray icon on X11: a GtkStatusIcon, which an XEmbed notification area (the desktop's
// panel, or trayer) embeds. Left click and double click go to the tray's rules; the right
// click opens the menu.

#include <gtk/gtk.h>

#include <atomic>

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

 private:
  AppHandle& app_;
  GtkStatusIcon* icon_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::atomic<bool> created_{false};
};

}  // namespace ondra::shell::gtk
