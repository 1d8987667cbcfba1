#include "platform/own_executable.hpp"

#include <windows.h>

#include "platform/windows/system_error.hpp"

namespace ondra::platform {

core::Result<std::string> own_executable_path() {
  // The buffer grows until the whole name fits: long paths exceed MAX_PATH.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return core::fail(windows::last_error_text());
    if (length < buffer.size()) {
      buffer.resize(length);
      return windows::narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace ondra::platform
