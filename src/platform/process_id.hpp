#pragma once

#include <cstdint>

namespace ondra::platform {

// This process's id.
std::uint32_t current_process_id();

}  // namespace ondra::platform
