/*
 * Gives portable code the calling process's id, as Win32 reports it.
 */
#include "platform/process_id.hpp"

#include <windows.h>

namespace ondra::platform {

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

}  // namespace ondra::platform
