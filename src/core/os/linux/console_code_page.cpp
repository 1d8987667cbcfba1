#include "core/os/console_code_page.hpp"

namespace ondra::core::os {

// Linux tools print UTF-8, which reads before any code page is tried; what is left is
// recorded Windows output, most often from a Brazilian Windows.
unsigned console_oem_code_page() { return 850; }

}  // namespace ondra::core::os
