#pragma once
// Text helpers: UTF-8 is the text form everywhere; UTF-16 (char16_t) appears only where a
// Windows interface or a record speaks it. Invalid sequences become U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace ondra::core {

// Bytes from a file or a child's output as valid UTF-8, each invalid sequence replaced.
std::string utf8_lossy(std::string_view bytes);

std::u16string utf8_to_utf16(std::string_view utf8);

// Unicode scalar values, for texts whose positions and lengths count characters, not bytes.
std::u32string utf8_to_utf32(std::string_view utf8);
std::string utf32_to_utf8(std::u32string_view scalars);
std::string utf16_to_utf8(std::u16string_view utf16);

// The white space that trim removes (ASCII and Unicode white space).
bool is_white_space(char32_t cp);

// Leading and trailing white space (ASCII and Unicode white space) removed.
std::string_view trim(std::string_view text);

// The text before the first line feed, without a carriage return right before it.
std::string_view first_line(std::string_view text);

// At most `count` Unicode characters (code points) of valid UTF-8 text.
std::string first_chars(std::string_view utf8, std::size_t count);

std::string to_lower_ascii(std::string_view text);

}  // namespace ondra::core
