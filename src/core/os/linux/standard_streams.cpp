/*
 * Satisfies the shared declaration with an empty body, as Linux has no text mode to switch off.
 */
#include "core/os/standard_streams.hpp"

namespace ondra::core::os {

void use_binary_standard_streams() {}

}  // namespace ondra::core::os
