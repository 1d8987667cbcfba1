#include "shell/tray.hpp"

#include <atomic>

namespace ondra::shell {

namespace {

std::atomic<bool> dark_icon{false};

}  // namespace

core::Status setup_tray(const AppHandlePtr&) { return core::ok_status(); }

bool is_dark_theme(std::string_view theme) { return theme == "dark"; }

void set_tray_icon_variant(bool dark) { dark_icon = dark; }

std::string tray_icon_variant() { return dark_icon ? "dark" : "light"; }

}  // namespace ondra::shell
