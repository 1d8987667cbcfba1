/*
 * Converts between bytes and Base64 text through 24-bit groups, four characters for three bytes.
 * The strict decoder does all the decoding. The lenient one only rewrites its input to the
 * standard padded form and hands it over, so both share the same checks.
 */
#include "core/base64.hpp"

#include <cstdint>

namespace ondra::core {

namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last group; any other "=" reaches sextet and is refused.
    const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    std::uint32_t group = 0;
    for (int k = 0; k < 4 - padding; ++k) {
      const int value = sextet(text[i + k]);
      if (value < 0) return std::nullopt;
      // "TQ==" gives 19 << 18 | 16 << 12 = 0x4D0000, whose top byte is "M".
      group |= static_cast<std::uint32_t>(value) << (18 - 6 * k);
    }
    // Bits below the last whole byte must be zero in the canonical form.
    if ((padding == 1 && (group & 0xFF)) || (padding == 2 && (group & 0xFFFF))) return std::nullopt;
    bytes.push_back(static_cast<char>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1) bytes.push_back(static_cast<char>(group & 0xFF));
  }
  return bytes;
}

std::optional<std::string> decode_base64_any_form(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // With nothing but "=", or no text, npos + 1 wraps to 0.
  const std::size_t unpadded = standard.find_last_not_of('=') + 1;
  // One leftover character carries six bits, too few for a byte.
  if (standard.size() - unpadded > 2 || unpadded % 4 == 1) return std::nullopt;
  standard.resize(unpadded);
  // The outer remainder keeps a full group from gaining four "=".
  standard.append((4 - unpadded % 4) % 4, '=');
  return decode_base64(standard);
}

std::string encode_base64(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < count; ++k)
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + k])) << (16 - 8 * k);
    // A group of count bytes fills count + 1 characters: one byte gives two, then "==".
    for (std::size_t k = 0; k < 4; ++k) text.push_back(k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
  }
  return text;
}

}  // namespace ondra::core
