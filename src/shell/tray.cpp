#include "shell/tray.hpp"

#include <atomic>

namespace ondra::shell {

namespace {

std::atomic<bool> dark_icon{false};

}  // namespace

core::Status setup_tray(const AppHandlePtr&) { return core::ok_status(); }

bool is_dark_theme(std::string_view theme) { return theme == "dark"; }

core::Status apply_tray_icon_theme(AppHandle& app, std::string_view theme) {
  const bool dark = is_dark_theme(theme);
  WindowHost& windows = app.windows();
  for (std::string_view label : {kMainWindow, kFlyoutWindow}) {
    if (windows.has_window(label)) windows.apply_theme(label, dark);
  }
  dark_icon = dark;
  return core::ok_status();
}

std::string tray_icon_variant() { return dark_icon ? "dark" : "light"; }

}  // namespace ondra::shell
