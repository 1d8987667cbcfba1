#include "core/os/environment.hpp"

#include <windows.h>

#include "core/os/windows/system_error.hpp"

namespace ondra::core::os {

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = windows::wide(name);
  // The first call answers the size with the terminator; a value can change between the two
  // calls, so the read repeats until it fits.
  std::wstring value;
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (needed == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (needed < value.size()) {
      value.resize(needed);
      return windows::narrow(value);
    }
    value.resize(needed);
  }
}

}  // namespace ondra::core::os
