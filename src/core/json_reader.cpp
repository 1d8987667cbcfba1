/*
 * Reads typed values out of parsed JSON and words the refusals when a value does not fit. Each
 * specialization checks the kind of the value before converting it, and the integer ones share one
 * range-checking template. The record reader looks members up in one object and keeps the first
 * refusal, after which lookups find nothing.
 */
#include "core/json_reader.hpp"

#include <limits>

namespace ondra::core {

namespace {

std::string range_mismatch(const Json& found, std::string_view expected) {
  return "invalid value: integer `" + found.dump() + "`, expected " + std::string(expected);
}

template <class T>
Result<T> read_whole_number(const Json& value, std::string_view expected) {
  // Unsigned must be tested first: the library's is_number_integer is true for unsigned values
  // too, and one above the int64 maximum would not survive the signed read. For u32, 4294967296
  // exceeds 4294967295 and is refused.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return fail(range_mismatch(value, expected));
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0 && !std::numeric_limits<T>::is_signed) return fail(range_mismatch(value, expected));
    return static_cast<T>(number);
  }
  // Floats end here even when whole: 7.0 is refused as a type mismatch, not rounded.
  return fail(json_type_mismatch(value, expected));
}

}  // namespace

std::string json_value_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      // Dumping the string quotes and escapes it, so the refusal tells the string "7" from the
      // integer `7`.
      return "string " + dump_compact(value);
    case Json::value_t::number_float:
      return "floating point `" + dump_compact(value) + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + dump_compact(value) + "`";
    case Json::value_t::array:
      return "a sequence";
    default:
      return "a map";
  }
}

std::string json_type_mismatch(const Json& found, std::string_view expected) {
  return "invalid type: " + json_value_kind(found) + ", expected " + std::string(expected);
}

template <>
Result<bool> read_json_value<bool>(const Json& value) {
  if (!value.is_boolean()) return fail(json_type_mismatch(value, "a boolean"));
  return value.get<bool>();
}

template <>
Result<std::string> read_json_value<std::string>(const Json& value) {
  if (!value.is_string()) return fail(json_type_mismatch(value, "a string"));
  return value.get<std::string>();
}

template <>
Result<double> read_json_value<double>(const Json& value) {
  // Integers are accepted as well; 3 reads as 3.0, and one beyond 2^53 may lose its last digits.
  if (!value.is_number()) return fail(json_type_mismatch(value, "f64"));
  return value.get<double>();
}

template <>
Result<std::int64_t> read_json_value<std::int64_t>(const Json& value) {
  return read_whole_number<std::int64_t>(value, "i64");
}

template <>
Result<std::uint32_t> read_json_value<std::uint32_t>(const Json& value) {
  return read_whole_number<std::uint32_t>(value, "u32");
}

template <>
Result<std::uint64_t> read_json_value<std::uint64_t>(const Json& value) {
  return read_whole_number<std::uint64_t>(value, "u64");
}

// Only a pointer to the object is kept, so the JSON value must outlive the reader and the pointers
// that find returns.
JsonRecordReader::JsonRecordReader(const Json& value, std::string_view record) {
  if (value.is_object())
    object_ = &value;
  else
    refuse(json_type_mismatch(value, record));
}

const Json* JsonRecordReader::find(std::string_view key) const {
  // After a refusal a present key looks absent too, which is how later reads fall back to
  // defaults.
  if (error_ || object_ == nullptr) return nullptr;
  const auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

void JsonRecordReader::refuse(std::string text) {
  // The first text wins. A required read after a refusal reports its field as missing, and that
  // false report is dropped here.
  if (!error_) error_ = std::move(text);
}

const std::string& JsonRecordReader::error() const {
  // Gives the returned reference something to point at while there is no refusal.
  static const std::string none;
  return error_ ? *error_ : none;
}

}  // namespace ondra::core
