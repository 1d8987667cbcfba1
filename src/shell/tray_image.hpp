#pragma once
// The tray icon's picture, drawn in code: the program's mark (an open rounded square with
// four orange bars) at 32 x 32, with a dark outline for light desktops and a light one for
// dark desktops.

#include <string_view>

#include "shell/tray_host.hpp"

namespace ondra::shell {

inline constexpr int kTrayIconSize = 32;

// "dark" selects the dark look; every other text the light one.
bool is_dark_theme(std::string_view theme);

// Never fails: 32 x 32 straight RGBA.
TrayImage render_tray_icon(bool dark);

// The same mark at `size` x `size` (the program's icons are made from it at build time); at
// 32 it is the tray icon.
TrayImage render_mark(int size, bool dark);

}  // namespace ondra::shell
