#pragma once
// What every Win32 call site needs: error texts as core words system errors, and UTF-8 to
// and from the wide text the calls take. Core's own system calls need them first; the
// platform's Windows facilities take them from here (platform/windows/system_error.hpp).

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/files.hpp"
#include "core/system_errors.hpp"
#include "core/text.hpp"

namespace ondra::core::os::windows {

// "<Portuguese text> (os error 5)": the C++ library's own Win32 messages come in the ANSI
// code page, so the program words the codes itself.
inline std::string error_text(DWORD code) { return windows_system_error_text(static_cast<std::uint32_t>(code)); }

inline std::string last_error_text() { return error_text(::GetLastError()); }

// A UTF-8 path or argument as the wide text Win32 calls take.
inline std::wstring wide(std::string_view utf8) { return path_from_utf8(utf8).native(); }

// Wide text a Win32 call answered, as UTF-8 (wchar_t is one UTF-16 unit on Windows).
inline std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace ondra::core::os::windows
