/*
 * Puts stdin and stdout in binary mode, so CRLF and Ctrl+Z pass untranslated; stderr is untouched.
 */
#include "core/os/standard_streams.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace ondra::core::os {

void use_binary_standard_streams() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

}  // namespace ondra::core::os
