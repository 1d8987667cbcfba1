#pragma once
// Opens an address of the page with the desktop's default handler, within the opener's scope.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace ondra::shell {

// Refused (English, the shell's own text) unless the scope allows the address; the handler
// is started without a shell, the address its one argument.
core::Status open_url(const std::vector<std::string>& scope, std::string_view url);

}  // namespace ondra::shell
