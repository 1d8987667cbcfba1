#pragma once
// The shape of a record as its `to_json` writes it: each key in the order it is written and
// the type of its value, in the page's type notation. Made from the record's field table
// (core/record.hpp), which also writes the record, so the two cannot drift apart; the page's
// types are generated from these.
//
// A type is a union of `|`-separated alternatives; an alternative is `string`, `number`,
// `boolean`, `null`, a quoted text, a record's name (with one type argument in angle brackets
// for a generic record), or any of these in parentheses; a trailing `[]` makes a list.

#include <span>
#include <string_view>

namespace ondra::core {

enum class KeyPresence {
  always,                // written in every record, null where the value is absent
  may_be_absent,         // left out of the record where the value is absent
  may_be_absent_or_null  // as may_be_absent, and null is read as absent (a record the page writes);
                         // a schema says it as may_be_absent with a null alternative
};

struct FieldSchema {
  std::string_view key;
  std::string_view type;
  KeyPresence presence = KeyPresence::always;
};

struct RecordSchema {
  std::string_view name;
  std::span<const FieldSchema> fields;
  // The name of the type parameter that the fields' types use, for a generic record.
  std::string_view type_parameter = {};
};

inline constexpr KeyPresence kMayBeAbsent = KeyPresence::may_be_absent;
inline constexpr KeyPresence kMayBeAbsentOrNull = KeyPresence::may_be_absent_or_null;

}  // namespace ondra::core
