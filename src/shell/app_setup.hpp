#pragma once
// The set-up hook: runs once on the event-loop thread right after both windows exist and
// before any page command or window event reaches the program.

#include <ostream>
#include <span>
#include <string>

#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace ondra::shell {

// Never fails start-up: a tray failure is one line on `errors` and the program goes on.
core::Status setup_app(const AppHandlePtr& app, std::span<const std::string> arguments, std::ostream& errors);

}  // namespace ondra::shell
