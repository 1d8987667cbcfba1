/*
 * Answers the system's OEM code page, asked afresh on each call.
 */
#include "platform/console_code_page.hpp"

#include <windows.h>

namespace ondra::platform {

unsigned console_oem_code_page() { return ::GetOEMCP(); }

}  // namespace ondra::platform
