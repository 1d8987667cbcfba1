/*
 * Answers the system's OEM code page, even where the console's active one differs.
 */
#include "core/os/console_code_page.hpp"

#include <windows.h>

namespace ondra::core::os {

unsigned console_oem_code_page() { return ::GetOEMCP(); }

}  // namespace ondra::core::os
