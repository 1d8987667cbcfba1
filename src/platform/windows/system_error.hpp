#pragma once
// The text of the calling thread's last Win32 error, as core words system errors.

#include <windows.h>

#include <string>
#include <system_error>

#include "core/files.hpp"

namespace ondra::platform::windows {

inline std::string error_text(DWORD code) {
  return core::system_error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

inline std::string last_error_text() { return error_text(::GetLastError()); }

// A UTF-8 path or argument as the wide text Win32 calls take.
inline std::wstring wide(std::string_view utf8) { return core::path_from_utf8(utf8).native(); }

}  // namespace ondra::platform::windows
