#pragma once
// Writes JSON text straight into a string, for records too large to build as a document
// first (a scan tree, a list of thousands). The text is byte for byte what dump_compact
// writes for the same document: compact, UTF-8 as is, invalid UTF-8 replaced by U+FFFD.
//
//   std::string text;
//   JsonWriter out(text);
//   out.begin_object();
//   out.key("name").value(node.name);
//   out.key("modifiedAtUnixMs").optional(node.modified_at_unix_ms);
//   out.key("children").begin_array();
//   ...
//   out.end_array();
//   out.end_object();
//
// Commas and the colon after a key are the writer's; the caller only keeps the nesting right.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json.hpp"

namespace ondra::core {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(bool flag);
  template <std::integral T>
  requires(!std::same_as<T, bool>) JsonWriter& value(T number) {
    if constexpr (std::is_signed_v<T>)
      return write_integer(static_cast<std::int64_t>(number));
    else
      return write_unsigned(static_cast<std::uint64_t>(number));
  }
  JsonWriter& null();
  // A small document (a float, a nested record of a few keys) written in place.
  JsonWriter& value(const Json& document);

  template <class T>
  JsonWriter& optional(const std::optional<T>& maybe) {
    return maybe ? value(*maybe) : null();
  }

 private:
  void before_value();
  JsonWriter& write_integer(std::int64_t number);
  JsonWriter& write_unsigned(std::uint64_t number);

  std::string& out_;
  bool need_comma_ = false;
};

// One JSON value already written as text, shared rather than copied: a view into bytes kept
// alive with it (a reply can carry the tree that lies inside the cache file's text).
struct JsonText {
  std::shared_ptr<const std::string> bytes;
  std::size_t offset = 0;
  std::size_t length = 0;

  static JsonText whole(std::string text);
  std::string_view view() const { return bytes ? std::string_view(*bytes).substr(offset, length) : "null"; }
};

// A JSON string literal of `text` as dump_compact writes it, appended to `out`.
void append_json_string(std::string& out, std::string_view text);

}  // namespace ondra::core
