/*
 * Turns the bytes of a registry export into the named values of its first key. reg_export_text
 * decodes the bytes to UTF-8; parse_reg_export then joins physical lines into logical ones,
 * refuses a text that is cut short or has no known header, and hands each line of the first key to
 * value_of. value_of reads the quoted name and chooses by the prefix of the data, with hexadecimal
 * data going on through hex_bytes and typed_bytes. A single line that cannot be read is skipped,
 * while a text cut short gives no list at all. No state is kept between calls.
 */
#include "services/reg_export.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace ondra::services {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The high half of each byte comes first, so the bytes 0A FF give "0AFF"; no bytes give an empty
// text.
std::string hex_upper(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// Each round puts the lowest four bits in front of the digits already found. The loop tests at its
// end so that zero still gets a digit: 0 gives "0x0" and 26 gives "0x1a".
std::string number_text(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0x0F]);
    value >>= 4;
  } while (value != 0);
  return "0x" + digits;
}

// Pairs the bytes low one first, so 41 00 is "A". An odd byte left at the end has no partner and
// is dropped.
std::string utf16le_text(const std::uint8_t* data, std::size_t size) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    units.push_back(static_cast<char16_t>(data[i] | (static_cast<unsigned>(data[i + 1]) << 8)));
  return core::utf16_to_utf8(units);
}

// A quoted text at `pos` (which holds the opening quote), its escapes turned back; `pos` ends
// past the closing quote. Nothing when the text is not closed.
std::optional<std::string> quoted(std::string_view line, std::size_t& pos) {
  std::string text;
  for (++pos; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c == '"') {
      ++pos;
      return text;
    }
    // A backslash at the very end of the line has nothing to escape and is kept as text.
    if (c == '\\' && pos + 1 < line.size()) {
      const char next = line[++pos];
      // Only n, r and 0 stand for control characters. Any other escaped character stands for
      // itself, which is how an escaped quote gets into the text without closing it.
      text += next == 'n' ? '\n' : next == 'r' ? '\r' : next == '0' ? '\0' : next;
      continue;
    }
    text += c;
  }
  return std::nullopt;
}

// A value line whose quoted name, or quoted string data, is not closed on it: its text holds
// a line break.
bool string_left_open(std::string_view line) {
  if (!line.starts_with('"')) return false;
  std::size_t pos = 0;
  if (!quoted(line, pos)) return true;
  // The name is closed here. Data that does not begin with a quote, such as "dword:" or "hex:",
  // cannot be an open string.
  if (pos + 1 >= line.size() || line[pos] != '=' || line[pos + 1] != '"') return false;
  std::size_t data = pos + 1;
  return !quoted(line, data);
}

// "aa,bb,cc" (spaces allowed) as bytes; nothing for anything else.
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::string digits;
  for (const char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (c == ',') {
      // A comma must follow exactly two digits: "0a,ff" is read, while "a,ff" and "0a,,ff" are
      // refused.
      if (digits.size() != 2) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(hex_digit(digits[0]) * 16 + hex_digit(digits[1])));
      digits.clear();
      continue;
    }
    if (hex_digit(c) < 0) return std::nullopt;
    digits += c;
  }
  // The last byte has no comma after it and is added here. An empty text therefore gives an empty
  // list, not a failure, and a comma at the end is accepted.
  if (!digits.empty()) {
    if (digits.size() != 2) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hex_digit(digits[0]) * 16 + hex_digit(digits[1])));
  }
  return bytes;
}

// The first byte is the lowest, so 10 27 gives 0x2710. With fewer bytes than `count` the missing
// high ones read as zero. `count` must not pass 8, or the shift would leave the 64 bits.
std::uint64_t little_endian(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < std::min(count, bytes.size()); ++i)
    value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

// The value of a "hex(N):" or "hex:" data as reg query would print it.
ExportedValue typed_bytes(std::string name, unsigned type, const std::vector<std::uint8_t>& bytes) {
  // The position in this table is the registry's own type number, so the order of the rows must
  // not change.
  static constexpr const char* kTypes[] = {"REG_NONE",
                                           "REG_SZ",
                                           "REG_EXPAND_SZ",
                                           "REG_BINARY",
                                           "REG_DWORD",
                                           "REG_DWORD_BIG_ENDIAN",
                                           "REG_LINK",
                                           "REG_MULTI_SZ",
                                           "REG_RESOURCE_LIST",
                                           "REG_FULL_RESOURCE_DESCRIPTOR",
                                           "REG_RESOURCE_REQUIREMENTS_LIST",
                                           "REG_QWORD"};
  ExportedValue value{std::move(name), type < std::size(kTypes) ? kTypes[type] : "REG_UNKNOWN", ""};
  switch (type) {
    case 1:
    case 2: {
      // The stored bytes usually include the terminating NUL, which is no part of the text shown.
      // Only those at the end are removed.
      std::string text = utf16le_text(bytes.data(), bytes.size());
      while (!text.empty() && text.back() == '\0') text.pop_back();
      value.data = std::move(text);
      break;
    }
    case 7: {
      std::string text = utf16le_text(bytes.data(), bytes.size());
      while (!text.empty() && text.back() == '\0') text.pop_back();
      // With the final NULs gone, those left stand between two strings. Each becomes a backslash
      // and a zero, two characters that hold no NUL, so the search comes to an end.
      for (std::size_t at; (at = text.find('\0')) != std::string::npos;) text.replace(at, 1, "\\0");
      value.data = std::move(text);
      break;
    }
    case 4:
      value.data = number_text(little_endian(bytes, 4));
      break;
    case 11:
      value.data = number_text(little_endian(bytes, 8));
      break;
    // Binary data, the remaining types and the numbers past the table all show their bytes in
    // stored order; this includes the big-endian number, which is not turned into "0x" form.
    default:
      value.data = hex_upper(bytes);
  }
  return value;
}

std::optional<ExportedValue> value_of(std::string_view line) {
  if (line.empty() || line.front() != '"') return std::nullopt;  // "@" is the key's default value
  std::size_t pos = 0;
  auto name = quoted(line, pos);
  // The equals sign must follow the closing quote directly.
  if (!name || pos >= line.size() || line[pos] != '=') return std::nullopt;
  const std::string_view data = line.substr(pos + 1);
  if (data.starts_with('"')) {
    std::size_t at = 0;
    auto text = quoted(data, at);
    if (!text) return std::nullopt;
    return ExportedValue{std::move(*name), "REG_SZ", std::move(*text)};
  }
  if (data.starts_with("dword:")) {
    const auto digits = core::trim(data.substr(6));
    // Eight digits fill 32 bits, so a longer number is refused. "dword:0000001a" becomes 26 and is
    // shown as "0x1a".
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : digits) {
      if (hex_digit(c) < 0) return std::nullopt;
      number = number * 16 + static_cast<std::uint64_t>(hex_digit(c));
    }
    return ExportedValue{std::move(*name), "REG_DWORD", number_text(number)};
  }
  // Plain "hex:" carries no type number and means REG_BINARY, which is 3 in the table of
  // typed_bytes.
  unsigned type = 3;
  std::string_view bytes_text;
  if (data.starts_with("hex:")) {
    bytes_text = data.substr(4);
  } else if (data.starts_with("hex(")) {
    const auto close = data.find("):");
    // A closing mark at position 4 means that no digit stands between the brackets.
    if (close == std::string_view::npos || close == 4) return std::nullopt;
    type = 0;
    for (const char c : data.substr(4, close - 4)) {
      if (hex_digit(c) < 0) return std::nullopt;
      // The type number is itself hexadecimal: "hex(b):" gives 11, REG_QWORD.
      type = type * 16 + static_cast<unsigned>(hex_digit(c));
    }
    bytes_text = data.substr(close + 2);
  } else {
    return std::nullopt;  // a deletion ("-") or nothing an export writes
  }
  auto bytes = hex_bytes(bytes_text);
  if (!bytes) return std::nullopt;
  return typed_bytes(std::move(*name), type, *bytes);
}

}  // namespace

std::string reg_export_text(std::string_view file_bytes) {
  // The casts matter where char is signed: 0xFF would otherwise compare as -1 and the mark would
  // never be found.
  if (file_bytes.size() >= 2 && static_cast<unsigned char>(file_bytes[0]) == 0xFF &&
      static_cast<unsigned char>(file_bytes[1]) == 0xFE)
    return utf16le_text(reinterpret_cast<const std::uint8_t*>(file_bytes.data()) + 2, file_bytes.size() - 2);
  if (file_bytes.starts_with("\xEF\xBB\xBF")) file_bytes.remove_prefix(3);
  return core::utf8_lossy(file_bytes);
}

std::optional<std::vector<ExportedValue>> parse_reg_export(std::string_view text) {
  // Logical lines: a hexadecimal data wrapped with a backslash goes on in the next line, and a
  // string whose text holds a line break goes on past it, the break kept as it was written (a
  // "[" that begins the next physical line is then text, not a key).
  std::vector<std::string> lines;
  // At most one of these two states holds at a time: `goes_on` waits for more hexadecimal data,
  // `in_string` for a closing quote.
  bool goes_on = false;
  bool in_string = false;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    const std::string_view raw = text.substr(start, end - start);
    const bool has_break = end < text.size();
    start = end + 1;
    if (in_string) {
      lines.back().append(raw);
      // The whole joined line is scanned again, since whether a quote closes it depends on the
      // escapes and quotes before it.
      in_string = string_left_open(lines.back());
      if (in_string && has_break) lines.back() += '\n';
      continue;
    }
    std::string_view line = raw;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view kept = goes_on ? core::trim(line) : line;
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
    const bool continued = goes_on;
    // The raw line is tested and kept, because a carriage return or spaces at its end belong to
    // the open string's data.
    if (!continued && string_left_open(raw)) {
      lines.emplace_back(raw);
      if (has_break) lines.back() += '\n';
      in_string = true;
      continue;
    }
    // On a first line the backslash counts as a wrap only beside "=hex". A continued line holds
    // only the data, so there the backslash is enough.
    goes_on = kept.ends_with('\\') && (continued || kept.find("=hex") != std::string_view::npos);
    if (goes_on) kept.remove_suffix(1);
    if (continued && !lines.empty())
      lines.back() += kept;
    else
      lines.emplace_back(kept);
  }
  // reg.exe ends its file with a line break: one that ends inside a string, a wrapped data or
  // a line was cut short, and is no export.
  if (in_string || goes_on || !text.ends_with('\n')) return std::nullopt;
  std::size_t i = 0;
  while (i < lines.size() && core::trim(lines[i]).empty()) ++i;
  if (i == lines.size() || !(lines[i].starts_with("Windows Registry Editor") || lines[i].starts_with("REGEDIT4")))
    return std::nullopt;
  while (i < lines.size() && !lines[i].starts_with('[')) ++i;
  if (i == lines.size()) return std::nullopt;
  std::vector<ExportedValue> values;
  // The next line that begins with "[" opens another key, whose values do not belong here. A first
  // key without named values gives an empty list, which differs from the nothing returned for a
  // bad export.
  for (++i; i < lines.size() && !lines[i].starts_with('['); ++i) {
    if (auto value = value_of(lines[i])) values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace ondra::services
