/*
 * Appends JSON text to the caller's string as the calls come, building no document. A single flag
 * says whether the next key or value needs a comma before it; openings and keys clear it, values
 * and closings set it. Strings are copied in plain runs, and only bytes that need escaping or
 * UTF-8 decoding leave that fast path.
 */
#include "core/json_writer.hpp"

#include <charconv>

#include "core/text.hpp"

namespace ondra::core {

namespace {

// Bytes from 0x80 up are included so that they go through the decoder, which is where invalid
// UTF-8 is dealt with.
bool needs_care(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

void append_escaped(std::string& out, char32_t cp) {
  switch (cp) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (cp < 0x20) {
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[cp >> 4];
    out += kHex[cp & 0xF];
    return;
  }
  append_utf8(out, cp);
}

}  // namespace

JsonText JsonText::whole(std::string text) {
  // The length is taken before the move empties the text.
  const std::size_t length = text.size();
  return JsonText{std::make_shared<const std::string>(std::move(text)), 0, length};
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Start of the bytes not yet copied. For ab"c, the run ab is appended at the quote, the quote is
  // escaped, and c is appended after the loop.
  std::size_t plain_from = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (!needs_care(static_cast<unsigned char>(text[pos]))) {
      ++pos;
      continue;
    }
    out.append(text, plain_from, pos - plain_from);
    // The decoder advances pos past what it read; the loop moves forward on this branch only
    // through that.
    append_escaped(out, decode_utf8(text, pos));
    plain_from = pos;
  }
  out.append(text, plain_from, text.size() - plain_from);
  out += '"';
}

void JsonWriter::before_value() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  // One flag serves every depth without a stack: once a nested value closes, its parent holds at
  // least one item, so whatever follows there needs a comma.
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += ':';
  need_comma_ = false;  // the value that follows takes no comma
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::value(const Json& document) {
  before_value();
  out_ += dump_compact(document);
  return *this;
}

JsonWriter& JsonWriter::write_integer(std::int64_t number) {
  before_value();
  // The longest int64, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and its error code is not looked at.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  out_.append(buffer, end);
  return *this;
}

JsonWriter& JsonWriter::write_unsigned(std::uint64_t number) {
  before_value();
  // The largest uint64 also has 20 digits.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  out_.append(buffer, end);
  return *this;
}

}  // namespace ondra::core
