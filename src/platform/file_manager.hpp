#pragma once
// Opening an item with the desktop's default handler, or showing it selected in the file
// manager. Children are started without a shell, the path passed as one argument.

#include <string>

#include "core/result.hpp"

namespace ondra::platform {

// Fails with the system's description when the handler cannot be started.
core::Status open_item(const std::string& absolute_path);
core::Status reveal_item(const std::string& absolute_path);

}  // namespace ondra::platform
