#pragma once
// What every Win32 call site needs: error texts as core words system errors, and UTF-8 to
// and from the wide text the calls take.

#include <windows.h>

#include <string>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"

namespace ondra::platform::windows {

inline std::string error_text(DWORD code) {
  return core::system_error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

inline std::string last_error_text() { return error_text(::GetLastError()); }

// A UTF-8 path or argument as the wide text Win32 calls take.
inline std::wstring wide(std::string_view utf8) { return core::path_from_utf8(utf8).native(); }

// Wide text a Win32 call answered, as UTF-8 (wchar_t is one UTF-16 unit on Windows).
inline std::string narrow(std::wstring_view text) {
  return core::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace ondra::platform::windows
