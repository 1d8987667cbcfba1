#pragma once
// Where the running program's own executable lives (on Windows the main module's file name).

#include <string>

#include "core/result.hpp"

namespace ondra::platform {

// The full path of the running executable as UTF-8 (invalid sequences replaced), or the
// system's error text.
core::Result<std::string> own_executable_path();

}  // namespace ondra::platform
