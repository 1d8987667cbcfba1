/*
 * Decodes, checks, converts and cuts UTF-8 text, with UTF-16 and UTF-32 as the other forms. Nearly
 * all reading of UTF-8 goes through read_utf8_step, which classifies one sequence and says how
 * many bytes to skip; decode_utf8 hides the classification and utf8_error reports it. Writing goes
 * through append_utf8, which does not check its input, so the converters replace bad values before
 * calling it. The functions that return a string_view return a part of their argument, which must
 * outlive the result.
 */
#include "core/text.hpp"

#include <cstdint>

namespace ondra::core {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// How one sequence at a position reads: its code point, or where it stopped being valid.
struct Utf8Step {
  char32_t code_point = kReplacement;
  // At least 1 in every step returned, which is what guarantees that the decoding loops end.
  std::size_t length = 0;  // bytes consumed: the whole sequence, or its maximal valid prefix
  // Incomplete means the text ended inside a sequence that was valid so far; invalid means a byte
  // that cannot stand where it is.
  enum class Kind { valid, invalid, incomplete } kind = Kind::valid;
};

// Requires pos < s.size(), since the first byte is read unchecked. Example: E2 82 AC starts with
// cp 2, becomes 0x82 and then 0x20AC, the euro sign, with length 3.
Utf8Step read_utf8_step(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, Utf8Step::Kind::valid};
  std::size_t length = 0;
  char32_t cp = 0;
  // The range allowed for the next byte. Some lead bytes narrow it for the second byte only.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    // A second byte below A0 would be an overlong form of a shorter sequence; after ED, one above
    // 9F would encode a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    // Below 90 the form is overlong; after F4, a second byte above 8F would pass U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A continuation byte with no lead, C0 and C1 (always overlong), or F5 and above.
    return {kReplacement, 1, Utf8Step::Kind::invalid};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= s.size()) return {kReplacement, i, Utf8Step::Kind::incomplete};
    const auto b = static_cast<unsigned char>(s[pos + i]);
    // The offending byte is not consumed, as it may start the next sequence: C3 28 gives U+FFFD
    // and then "(".
    if (b < lo || b > hi) return {kReplacement, i, Utf8Step::Kind::invalid};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, Utf8Step::Kind::valid};
}

}  // namespace

char32_t decode_utf8(std::string_view bytes, std::size_t& pos) {
  const Utf8Step step = read_utf8_step(bytes, pos);
  pos += step.length;
  return step.code_point;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Stops at the first problem. "abc" followed by E2 82 is incomplete from index 3.
std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = read_utf8_step(bytes, pos);
    if (step.kind == Utf8Step::Kind::incomplete)
      return "incomplete utf-8 byte sequence from index " + std::to_string(pos);
    if (step.kind == Utf8Step::Kind::invalid)
      return "invalid utf-8 sequence of " + std::to_string(step.length) + " bytes from index " + std::to_string(pos);
    pos += step.length;
  }
  return std::nullopt;
}

bool is_valid_utf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs a low one right after it; the pair is then skipped as one.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

bool is_white_space(char32_t cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, decode_utf8(bytes, pos));
  return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t cp = decode_utf8(utf8, pos);
    // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, split into D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::u32string utf8_to_utf32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) out.push_back(decode_utf8(utf8, pos));
  return out;
}

std::string utf32_to_utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  // Surrogates and values past U+10FFFF are replaced here because append_utf8 would encode them as
  // they are.
  for (char32_t cp : scalars) append_utf8(out, cp >= 0xD800 && (cp <= 0xDFFF || cp > 0x10FFFF) ? kReplacement : cp);
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t unit = utf16[i];
    // The bounds test comes before the look at the next unit, so a high surrogate at the end falls
    // to the replacement branch.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);  // a lone surrogate
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  // Work on code point boundaries so that multi-byte white space (U+00A0, U+3000) goes too.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_utf8(text, next))) break;
    begin = next;
  }
  // UTF-8 is decoded forwards only, so the end is found by remembering the position after the last
  // character that is not white space. Text of white space alone leaves end equal to begin, giving
  // an empty view.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    if (!is_white_space(decode_utf8(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string_view first_line(std::string_view text) {
  auto line = text.substr(0, text.find('\n'));
  // The size test is true only when a line feed was found: "a\r\nb" gives "a", but "a\r" keeps its
  // carriage return.
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Cuts between sequences, never inside one: two characters of "ação" are three bytes, "aç".
std::string first_chars(std::string_view utf8, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < utf8.size(); ++n) decode_utf8(utf8, pos);
  return std::string(utf8.substr(0, pos));
}

// Bytes of multi-byte characters lie outside A to Z, so "Ç" stays as it is and UTF-8 remains
// valid.
std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace ondra::core
