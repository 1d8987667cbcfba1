#pragma once
// The Win32 helpers every Windows facility uses (error texts, wide and narrow text), under
// the platform's name. They are core's (core/os/windows), whose own system calls need them.

#include "core/os/windows/system_error.hpp"

namespace ondra::platform::windows {

using core::os::windows::error_text;
using core::os::windows::last_error_text;
using core::os::windows::narrow;
using core::os::windows::wide;

}  // namespace ondra::platform::windows
