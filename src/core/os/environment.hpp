#pragma once
// This process's environment variables as UTF-8 text. Windows reads the wide environment, so
// a value outside the ANSI code page (a profile folder "C:\Users\João") keeps its letters;
// the C library's narrow copy would not. Core's own seam, beside the file calls.

#include <optional>
#include <string>
#include <string_view>

namespace ondra::core::os {

// The value as set (an empty one included); nothing when the variable is not set.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace ondra::core::os
