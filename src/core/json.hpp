#pragma once
// JSON conventions shared by every record: keys keep the order in which a record writes
// them, absent optionals are null, 32-bit floats are written in their shortest form.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ondra::core {

using Json = nlohmann::ordered_json;

// 0.2f is written as 0.2, not as the double nearest to the float (0.200000002980232).
Json json_f32(float value);

template <class T>
Json json_optional(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The deepest nesting of arrays and objects accepted in a text from outside. The library
// copies and frees nested values recursively, so a deeper text could run a thread off its
// stack; our own records nest a few dozen levels at most.
inline constexpr std::size_t kMaxJsonNesting = 512;

// A cheap pass over the bytes (strings skipped) that no parse needs: true when no array or
// object opens more than `limit` levels deep. Every parse below makes it first.
bool json_nesting_within(std::string_view text, std::size_t limit = kMaxJsonNesting);

// Why a text is refused before any parse: nesting past kMaxJsonNesting, or a NUL byte (never
// valid JSON, and the library would take it for the end of the text). None when it may be parsed.
std::optional<std::string> json_refused_before_parse(std::string_view text);

// Lenient parse: any JSON text; failures as the reader's description.
Result<Json> parse_json(std::string_view text);

// Strict parse for files that must be exactly one JSON value: a byte-order mark, a
// duplicate key in any object, or anything but white space after the value is refused.
Result<Json> parse_json_strict(std::string_view text);

// Walks a JSON text once without building it, calling `on_key` for every object key with
// the key's depth (1 for the outermost object's keys) and the index of the object it is in,
// counted in order of appearance. Stops early when `on_key` answers false.
void walk_json_keys(std::string_view text,
                    const std::function<bool(const std::string& key, int depth, std::size_t object)>& on_key);

// Pretty-printed with two-space indentation, as the preference files are written.
std::string dump_pretty(const Json& value);

// Compact form, for replies and events.
std::string dump_compact(const Json& value);

}  // namespace ondra::core
