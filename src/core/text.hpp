#pragma once
// Text helpers: UTF-8 is the text form everywhere; UTF-16 (char16_t) appears only where a
// Windows interface or a record speaks it. Invalid sequences become U+FFFD.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ondra::core {

// The code point at `pos`, advancing `pos` past it. A malformed sequence yields U+FFFD and
// consumes its maximal ill-formed prefix, so the next call resumes where a decoder would.
char32_t decode_utf8(std::string_view bytes, std::size_t& pos);

// Appends a code point in UTF-8 (a surrogate or a value past U+10FFFF is the caller's fault).
void append_utf8(std::string& out, char32_t code_point);

// Bytes from a file or a child's output as valid UTF-8, each invalid sequence replaced.
std::string utf8_lossy(std::string_view bytes);

// The strict decoder's description of the first invalid sequence ("invalid utf-8 sequence of
// 1 bytes from index 12", "incomplete utf-8 byte sequence from index 3"); none for valid text.
std::optional<std::string> utf8_error(std::string_view bytes);

// True when every surrogate is part of a pair.
bool is_valid_utf16(std::u16string_view utf16);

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
