/*
 * Rewrites raw tool output as readable text in single passes from left to right. The console pass
 * copies ordinary bytes and, at an escape, asks a helper for the index just past the sequence. The
 * PowerShell pass finds the marker, picks the error strings out of the XML behind it and undoes
 * two layers of escaping, XML outside and PowerShell's own inside. Input that stops in the middle
 * of a sequence or element is accepted by both.
 */
#include "core/tool_output.hpp"

#include "core/text.hpp"

namespace ondra::core {

namespace {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\x07';

// Compared as unsigned bytes, so a UTF-8 byte of 0x80 or more lies above these ASCII ranges
// whether or not `char` is signed.
bool in_range(char c, char low, char high) {
  const auto u = static_cast<unsigned char>(c);
  return u >= static_cast<unsigned char>(low) && u <= static_cast<unsigned char>(high);
}

// Past a CSI sequence that begins at `at` (after "ESC ["); sets `to_line_start` when it
// moves the cursor to the line's first column.
std::size_t past_csi(std::string_view text, std::size_t at, bool& to_line_start) {
  const std::size_t parameters = at;
  while (at < text.size() && in_range(text[at], 0x30, 0x3F)) ++at;
  // Only the parameter bytes, without intermediates or the final byte: "ESC [ 1 G" gives "1", and
  // "ESC [ 31 m" gives "31".
  const std::string_view column = text.substr(parameters, at - parameters);
  while (at < text.size() && in_range(text[at], 0x20, 0x2F)) ++at;
  if (at == text.size()) return at;  // cut inside the sequence: nothing of it is text
  to_line_start = text[at] == 'G' && (column.empty() || column == "0" || column == "1");
  return at + 1;
}

// Past an OSC sequence that begins at `at` (after "ESC ]"), ended by BEL or "ESC \".
std::size_t past_osc(std::string_view text, std::size_t at) {
  // An escape not followed by a backslash is part of the sequence. Without a terminator, the rest
  // of the text is swallowed.
  for (; at < text.size(); ++at) {
    if (text[at] == kBell) return at + 1;
    if (text[at] == kEscape && at + 1 < text.size() && text[at + 1] == '\\') return at + 2;
  }
  return at;
}

// Each replacement is written out and not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
std::string xml_unescaped(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      plain += text[i];
      continue;
    }
    const auto end = text.find(';', i);
    if (end == std::string_view::npos) {
      plain += text[i];
      continue;
    }
    // The next semicolon may belong to a later reference. In "a & b &lt;" the first name is " b
    // &lt", which matches nothing, so only that ampersand is copied and the scan goes on to find
    // "&lt;".
    const std::string_view name = text.substr(i + 1, end - i - 1);
    std::string replaced;
    if (name == "lt")
      replaced = "<";
    else if (name == "gt")
      replaced = ">";
    else if (name == "amp")
      replaced = "&";
    else if (name == "quot")
      replaced = "\"";
    else if (name == "apos")
      replaced = "'";
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      char32_t code = 0;
      bool ok = name.size() > (hex ? 2u : 1u);
      for (const char c : name.substr(hex ? 2 : 1)) {
        const int digit = c >= '0' && c <= '9'          ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        // Checking `code` before it is multiplied keeps it within 32 bits however many digits
        // follow. The test after the loop catches a last digit that passes the limit.
        if (digit < 0 || code > 0x10FFFF) ok = false;
        if (!ok) break;
        code = code * (hex ? 16 : 10) + static_cast<char32_t>(digit);
      }
      if (ok && code <= 0x10FFFF) replaced = utf32_to_utf8(std::u32string(1, code));
    }
    // An unknown name or a bad number stays in the text as written, starting with its ampersand.
    if (replaced.empty()) {
      plain += text[i];
      continue;
    }
    plain += replaced;
    i = end;
  }
  return plain;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// PowerShell writes a character a string cannot hold in XML as "_xHHHH_", a UTF-16 unit.
std::string clixml_unescaped(std::string_view text) {
  // Neighbouring units are collected and converted together, because a character outside the basic
  // plane takes two: "_xD83D__xDE00_" is one character.
  std::u16string units;
  std::string plain;
  const auto flush = [&] {
    if (units.empty()) return;
    plain += utf16_to_utf8(units);
    units.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    // The escape is seven characters long: "_x", four hex digits and "_". Anything else that
    // starts with an underscore is copied as plain text.
    if (text[i] == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      int value = 0;
      bool ok = true;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int digit = hex_value(text[k]);
        ok = ok && digit >= 0;
        value = value * 16 + (digit < 0 ? 0 : digit);
      }
      if (ok) {
        units.push_back(static_cast<char16_t>(value));
        i += 7;
        continue;
      }
    }
    // Pending units come before this character in the text, so they must be written first.
    flush();
    plain += text[i++];
  }
  flush();
  return plain;
}

}  // namespace

std::string console_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != kEscape) {
      shown += text[i++];
      continue;
    }
    // A lone escape at the very end is dropped.
    if (i + 1 == text.size()) break;
    const char kind = text[i + 1];
    if (kind == '[') {
      bool to_line_start = false;
      i = past_csi(text, i + 2, to_line_start);
      if (to_line_start) shown += '\r';
    } else if (kind == ']') {
      i = past_osc(text, i + 2);
    } else {
      // "ESC ( B", "ESC 7", "ESC =": intermediates, then one final character.
      i += 1;
      while (i < text.size() && in_range(text[i], 0x20, 0x2F)) ++i;
      // The final character is dropped whatever it is; for "ESC ( B" the loop passes "(" and this
      // step passes "B".
      if (i < text.size()) ++i;
    }
  }
  return shown;
}

std::string powershell_error_text(std::string_view text) {
  constexpr std::string_view kMarker = "#< CLIXML";
  const auto marker = text.find(kMarker);
  if (marker == std::string_view::npos) return std::string(text);
  std::string messages(text.substr(0, marker));
  const std::string_view xml = text.substr(marker + kMarker.size());
  for (std::size_t at = 0;;) {
    const auto open = xml.find("<S S=", at);
    if (open == std::string_view::npos) break;
    const auto close_tag = xml.find('>', open);
    if (close_tag == std::string_view::npos) break;
    // 5 is the length of "<S S=", so the value keeps its quotes, which is why the comparison below
    // includes them.
    const std::string_view attribute = xml.substr(open + 5, close_tag - open - 5);
    const auto end = xml.find("</S>", close_tag);
    // A string that was cut before its "</S>" still gives what is there, and the loop then ends.
    const std::string_view inner =
        xml.substr(close_tag + 1, (end == std::string_view::npos ? xml.size() : end) - close_tag - 1);
    // The XML layer is undone first because it encloses PowerShell's escapes.
    if (attribute == "\"Error\"" || attribute == "'Error'") messages += clixml_unescaped(xml_unescaped(inner));
    if (end == std::string_view::npos) break;
    at = end + 4;
  }
  return messages;
}

// The result points into `text` and is valid only as long as that buffer. "ab\ncd" gives "ab\n".
std::string_view whole_lines(std::string_view text) {
  const auto last = text.rfind('\n');
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

}  // namespace ondra::core
