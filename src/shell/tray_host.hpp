#pragma once
// The window system's notification-area icon as the tray's logic sees it: one icon with a
// tooltip, a menu and an image. The desktop shell and the headless host each provide one;
// tests use a fake. Every call but `set_tooltip` and `has_icon` is made on the event-loop
// thread; those two may come from the tooltip thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace ondra::shell {

struct TrayMenuItem {
  enum class Kind { item, check, separator, submenu };
  Kind kind = Kind::item;
  std::string id;  // empty for separators and submenus
  std::string label;
  bool enabled = true;
  bool checked = false;
  std::vector<TrayMenuItem> children;  // a submenu's items

  bool operator==(const TrayMenuItem&) const = default;
};

using TrayMenu = std::vector<TrayMenuItem>;

// 32-bit straight RGBA, rows top to bottom.
struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class TrayIconEvent { left_pressed, left_click_released, left_double_click, other };

class TrayHost {
 public:
  virtual ~TrayHost() = default;

  // Creates the program's one icon; the left click and the menu items come back through
  // `on_tray_icon_event` and `on_tray_menu_event`. The menu opens on the right click only.
  virtual core::Status create_icon(std::string_view tooltip, const TrayMenu& menu, const TrayImage* image) = 0;
  virtual bool has_icon() = 0;
  // Whether a notification area holds the icon now, so that a user can see and click it.
  virtual bool icon_shown() = 0;
  virtual core::Status set_menu(const TrayMenu& menu) = 0;
  virtual core::Status set_tooltip(std::string_view text) = 0;
  virtual core::Status set_image(const TrayImage& image) = 0;
};

// A tray without a screen. With `icon_shown`, the icon exists from the start and every
// request succeeds (the headless host, whose pages live in a browser); without, there is no
// icon and creating one fails.
class ScreenlessTray final : public TrayHost {
 public:
  explicit ScreenlessTray(bool icon_shown) : shown_(icon_shown) {}
  core::Status create_icon(std::string_view, const TrayMenu&, const TrayImage*) override {
    if (!shown_) return core::fail("não há área de notificação nesta sessão");
    return core::ok_status();
  }
  bool has_icon() override { return shown_; }
  bool icon_shown() override { return shown_; }
  core::Status set_menu(const TrayMenu&) override { return core::ok_status(); }
  core::Status set_tooltip(std::string_view) override { return core::ok_status(); }
  core::Status set_image(const TrayImage&) override { return core::ok_status(); }

 private:
  const bool shown_;
};

// A tray that has no icon and cannot make one.
TrayHost& no_tray();

}  // namespace ondra::shell
