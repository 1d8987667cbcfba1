#pragma once
// Unicode case mapping, which needs the Unicode character database: ICU on Linux, the
// system's own linguistic casing on Windows.

#include <string>
#include <string_view>

namespace ondra::platform {

// Full Unicode lower-casing of UTF-8 text, independent of any locale: mappings that yield
// several code points apply ("İ" becomes "i" + U+0307) and a final capital sigma becomes
// "ς". Invalid sequences become U+FFFD.
std::string lower_case_full(std::string_view utf8);

}  // namespace ondra::platform
