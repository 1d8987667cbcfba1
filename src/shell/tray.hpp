#pragma once
// The notification-area icon. This build has no icon yet: set-up succeeds without one, and
// the theme the page chooses is kept for the icon.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace ondra::shell {

core::Status setup_tray(const AppHandlePtr& app);

// "dark" selects the dark look; every other text the light one.
bool is_dark_theme(std::string_view theme);

// Keeps the icon's variant: "dark" or "light".
void set_tray_icon_variant(bool dark);
std::string tray_icon_variant();

}  // namespace ondra::shell
