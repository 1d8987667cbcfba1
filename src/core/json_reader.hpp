#pragma once
// The one typed reader for records read from JSON (files, a tool's output, stored records).
//
//   JsonRecordReader fields(json, "struct TopProcess");
//   group.name = fields.required<std::string>("name");        // missing -> "missing field `name`"
//   group.count = fields.optional<std::uint64_t>("processCount", 1);  // absent or null -> 1
//   group.publisher = fields.optional<std::string>("publisher");      // absent or null -> none
//   scan.is_partial = fields.with_default<bool>("isPartial", false);  // absent -> false, null refused
//   if (!fields) return core::fail(fields.error());
//
// Unknown keys are ignored. The first refusal is kept and later reads answer defaults, so a
// record reads top to bottom and is checked once at the end. Refusals read as the strict
// reader words them: "invalid type: string \"7\", expected u32",
// "invalid value: integer `-1`, expected u32", "invalid type: a sequence, expected struct X".
//
// Value types: bool, std::string, double, std::int64_t, std::uint32_t, std::uint64_t, and
// std::vector of any of these. A nested record is read with its own reader over find(key).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace ondra::core {

// How a found value is named in a refusal: "null", "integer `7`", "string \"7\"", "a sequence".
std::string json_value_kind(const Json& value);

// "invalid type: <found>, expected <expected>".
std::string json_type_mismatch(const Json& found, std::string_view expected);

// One value as type T, or the refusal text.
template <class T>
Result<T> read_json_value(const Json& value);

template <>
Result<bool> read_json_value<bool>(const Json& value);
template <>
Result<std::string> read_json_value<std::string>(const Json& value);
template <>
Result<double> read_json_value<double>(const Json& value);
template <>
Result<std::int64_t> read_json_value<std::int64_t>(const Json& value);
template <>
Result<std::uint32_t> read_json_value<std::uint32_t>(const Json& value);
template <>
Result<std::uint64_t> read_json_value<std::uint64_t>(const Json& value);

template <class T>
struct JsonListOf {
  static Result<std::vector<T>> read(const Json& value) {
    if (!value.is_array()) return fail(json_type_mismatch(value, "a sequence"));
    std::vector<T> items;
    items.reserve(value.size());
    for (const Json& item : value) {
      auto read = read_json_value<T>(item);
      if (!read) return fail(read.error());
      items.push_back(std::move(*read));
    }
    return items;
  }
};

class JsonRecordReader {
 public:
  // `record` names the record when `value` is not an object ("struct TopProcess").
  JsonRecordReader(const Json& value, std::string_view record);

  // The value under `key`; a missing key or a value of another type is refused.
  template <class T>
  T required(std::string_view key) {
    const Json* value = find(key);
    if (value == nullptr) {
      refuse("missing field `" + std::string(key) + "`");
      return T{};
    }
    return take<T>(*value);
  }

  // The value under `key`, or `fallback` when the key is absent; null is a mismatch.
  template <class T>
  T with_default(std::string_view key, T fallback) {
    const Json* value = find(key);
    if (value == nullptr) return fallback;
    return take<T>(*value);
  }

  // The value under `key`, or `fallback` when the key is absent or null.
  template <class T>
  T optional(std::string_view key, T fallback) {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return fallback;
    return take<T>(*value);
  }

  // The value under `key`, or none when the key is absent or null.
  template <class T>
  std::optional<T> optional(std::string_view key) {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    T read = take<T>(*value);
    if (!ok()) return std::nullopt;
    return read;
  }

  // The raw member, for a nested record or list; null when absent or after a refusal.
  const Json* find(std::string_view key) const;

  // Records a refusal found by the caller (a nested record's, a range of its own).
  void refuse(std::string text);

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  // The first refusal; empty while ok().
  const std::string& error() const;

 private:
  template <class T>
  T take(const Json& value) {
    Result<T> read = [&] {
      if constexpr (requires { typename T::value_type; } && !std::is_same_v<T, std::string>)
        return JsonListOf<typename T::value_type>::read(value);
      else
        return read_json_value<T>(value);
    }();
    if (!read) {
      refuse(read.error());
      return T{};
    }
    return std::move(*read);
  }

  const Json* object_ = nullptr;
  std::optional<std::string> error_;
};

}  // namespace ondra::core
