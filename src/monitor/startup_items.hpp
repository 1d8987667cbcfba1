#pragma once
// How many start-up items the machine has, as the start-up inventory lists them. The
// inventory belongs to the services subsystem; until it is part of the build the list
// fails, which the overview already treats as a count of 0.

#include <cstdint>

#include "core/result.hpp"

namespace ondra::monitor {

core::Result<std::uint32_t> count_startup_items();

}  // namespace ondra::monitor
