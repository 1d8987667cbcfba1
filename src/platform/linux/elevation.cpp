/*
 * Judges elevation by the effective user ID, so setuid-root counts.
 */
#include "platform/elevation.hpp"

#include <unistd.h>

namespace ondra::platform {

bool is_elevated() { return ::geteuid() == 0; }

}  // namespace ondra::platform
