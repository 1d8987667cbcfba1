/*
 * Turns JSON text into values and back, with checks made on the raw bytes before the library's
 * parser builds anything. Both parses refuse NUL bytes and deep nesting beforehand. The strict one
 * then walks the keys with a SAX handler to find a duplicate, and only after that runs the lenient
 * parse, which reports syntax errors and trailing text. No state is kept between calls.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <vector>

namespace ondra::core {

Json json_f32(float value) {
  // JSON has no form for infinity or NaN, so they become null.
  if (!std::isfinite(value)) return Json(nullptr);
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc{}) return Json(static_cast<double>(value));
  // The shortest decimal that reads back as this float, re-read as a double, is what
  // the JSON writer then prints unchanged.
  double widened = 0;
  std::from_chars(buffer, end, widened);
  return Json(widened);
}

bool json_nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The byte after a backslash is skipped, so an escaped quote does not end the string: in
      // "a\"[" the bracket is still text.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, [[1]] passes and the third bracket of [[[1]]] ends the scan.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth 0 is ignored, which keeps the unsigned depth from wrapping;
      // balance is left to the parser.
      --depth;
    }
  }
  return true;
}

std::optional<std::string> json_refused_before_parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "a NUL byte in the JSON text";
  if (!json_nesting_within(text)) return "JSON nested deeper than " + std::to_string(kMaxJsonNesting) + " levels";
  return std::nullopt;
}

Result<Json> parse_json(std::string_view text) {
  if (auto refused = json_refused_before_parse(text)) return fail(std::move(*refused));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

namespace {

class KeyWalker : public nlohmann::json_sax<Json> {
 public:
  using OnKey = std::function<bool(const std::string&, int, std::size_t)>;
  // Keeps a reference to the callback, which must outlive the walker.
  explicit KeyWalker(const OnKey& on_key) : on_key_(on_key) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // Indexes only count up and are not reused after an object closes, so two sibling objects
    // never share one.
    open_.push_back(objects_seen_++);
    return true;
  }
  // Arrays add no depth: the key in [{"a":1}] has depth 1.
  bool key(string_t& key) override { return on_key_(key, static_cast<int>(open_.size()), open_.back()); }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  const OnKey& on_key_;
  std::vector<std::size_t> open_;  // the objects the walk is inside, innermost last
  std::size_t objects_seen_ = 0;
};

}  // namespace

void walk_json_keys(std::string_view text, const std::function<bool(const std::string&, int, std::size_t)>& on_key) {
  KeyWalker walker(on_key);
  // The last argument lets the walk end after the first value without complaint. Malformed text
  // also just ends it, so a caller learns of either only from a real parse.
  Json::sax_parse(text.begin(), text.end(), &walker, nlohmann::detail::input_format_t::json, false);
}

Result<Json> parse_json_strict(std::string_view text) {
  // The library skips a leading byte-order mark, so it has to be refused here.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the JSON value");
  if (auto refused = json_refused_before_parse(text)) return fail(std::move(*refused));
  std::set<std::pair<std::size_t, std::string>> seen;
  std::optional<std::string> duplicate;
  walk_json_keys(text, [&](const std::string& key, int, std::size_t object) {
    // Keys are paired with their object's index: {"a":{"x":1},"b":{"x":2}} gives (1, x) and (2,
    // x), no duplicate.
    if (seen.emplace(object, key).second) return true;
    duplicate = key;
    return false;
  });
  if (duplicate) return fail("duplicate key `" + *duplicate + "`");
  return parse_json(text);
}

// The replace handler writes U+FFFD for invalid UTF-8, where the library's default would throw.
std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace ondra::core
