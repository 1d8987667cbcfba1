/*
 * Gives the calling process's id from getpid as an unsigned number.
 */
#include "platform/process_id.hpp"

#include <unistd.h>

namespace ondra::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace ondra::platform
