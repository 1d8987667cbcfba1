#pragma once
// A record is declared once, as a table of its fields: each field's key, the member that holds
// its value and whether the key is always written. The table alone gives both the record's
// JSON (`to_json`) and its schema (the page's types), so a key the page is told of is the key
// written, and a member's C++ type is the type the page reads.
//
//   struct QuotaPoint { std::string id; std::optional<double> used; };
//   constexpr auto record_table(const QuotaPoint*) {
//     return core::record<QuotaPoint>("QuotaPoint", core::field("id", &QuotaPoint::id),
//                                     core::field("usedPercent", &QuotaPoint::used));
//   }
//   using core::to_json;  // in the record's namespace, so `to_json(point)` finds the table
//
// The page type of a member follows from its C++ type: text is `string`, a number `number`,
// `bool` `boolean`, an optional `T | null` (or `T` with its key left out, for a key that may be
// absent), a vector `T[]`, a record its name. A field whose values are narrower than its C++
// type (a few fixed words) names its page type itself; a value computed from other members
// (a count beside its list) is a `computed` key.

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "core/record_schema.hpp"

namespace ondra::core {

struct FieldOptions {
  KeyPresence presence = KeyPresence::always;
  std::string_view type = {};  // the page type, where the C++ type is wider than the values (a few words)
};

template <class R, class M>
struct Field {
  using Record = R;
  using Member = M;
  std::string_view key;
  M R::*member;
  FieldOptions options;

  const M& of(const R& record) const { return record.*member; }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, FieldOptions options = {}) {
  return {key, member, options};
}

// A key whose value is computed from the record's members (a count beside its list), so the two
// cannot disagree; its page type is that of what `value` answers.
template <class R, class F>
struct Computed {
  using Record = R;
  using Member = std::invoke_result_t<F, const R&>;
  std::string_view key;
  F value;
  FieldOptions options;

  Member of(const R& record) const { return value(record); }
};

template <class R, class F>
constexpr Computed<R, F> computed(std::string_view key, F value) {
  return {key, value, {}};
}

template <class R, class... Fields>
struct RecordTable {
  using Record = R;
  std::string_view name;
  std::tuple<Fields...> fields;
  // The name of the type parameter of a generic record (`MeasuredValue<T>`), whose fields of
  // the parameter's type are declared on the record of `TypeParameter`.
  std::string_view type_parameter = {};
};

template <class R, class... Fields>
requires(std::same_as<typename Fields::Record, R>&&...) constexpr RecordTable<R, Fields...> record(
    std::string_view name, Fields... fields) {
  return {name, {fields...}};
}

// A generic record's table over `TypeParameter` gives its schema; over a real type, its JSON.
template <class R, class... Fields>
requires(std::same_as<typename Fields::Record, R>&&...) constexpr RecordTable<R, Fields...> generic_record(
    std::string_view name, std::string_view type_parameter, Fields... fields) {
  return {name, {fields...}, type_parameter};
}

// The type parameter of a generic record, as its schema names it.
struct TypeParameter {};

// A record: a type with a field table of its own, found through `record_table(const R*)` in its
// namespace (a type derived from a record is not one: its base's table does not describe it).
template <class R>
concept DeclaredRecord = requires(const R* record) {
  requires std::same_as<typename decltype(record_table(record))::Record, R>;
};

// A record's JSON written as text by a writer of its own (a large tree, written once), which
// that writer's tests hold against the record's table.
template <class R>
struct RecordText {
  JsonText text;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

namespace record_detail {

template <class Table>
constexpr bool keys_are_unique(const Table& table) {
  return std::apply(
      [](const auto&... fields) {
        const std::array<std::string_view, sizeof...(fields)> keys{fields.key...};
        for (std::size_t i = 0; i < keys.size(); ++i)
          for (std::size_t j = i + 1; j < keys.size(); ++j)
            if (keys[i] == keys[j]) return false;
        return true;
      },
      table.fields);
}

// A key is left out only where its member can be empty.
template <class Table>
constexpr bool absent_keys_are_optional(const Table& table) {
  return std::apply(
      [](const auto&... fields) {
        return ((fields.options.presence == KeyPresence::always ||
                 IsOptional<typename std::remove_cvref_t<decltype(fields)>::Member>::value) &&
                ...);
      },
      table.fields);
}

}  // namespace record_detail

// A record's table, checked once where it is built.
template <DeclaredRecord R>
constexpr auto table_of() {
  constexpr auto table = record_table(static_cast<const R*>(nullptr));
  static_assert(record_detail::keys_are_unique(table), "a record writes each key once");
  static_assert(record_detail::absent_keys_are_optional(table), "only an optional member's key may be absent");
  return table;
}

// ---- The page type of a C++ type ----

template <class T>
std::string page_type();

namespace record_detail {

// A generic record's name with its argument: the argument is its first template argument.
template <class R>
struct GenericArgument {
  using type = void;
};
template <template <class> class G, class A>
struct GenericArgument<G<A>> {
  using type = A;
};

}  // namespace record_detail

template <class T>
std::string page_type() {
  if constexpr (std::is_same_v<T, TypeParameter>) {
    return "T";
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return "null";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return "string";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (IsOptional<T>::value) {
    return page_type<typename T::value_type>() + " | null";
  } else if constexpr (IsVector<T>::value) {
    const std::string item = page_type<typename T::value_type>();
    return item.find('|') == std::string::npos ? item + "[]" : "(" + item + ")[]";
  } else {
    static_assert(DeclaredRecord<T>, "a member's type must be a text, number, boolean, optional, vector or record");
    constexpr auto table = table_of<T>();
    std::string name(table.name);
    using Argument = typename record_detail::GenericArgument<T>::type;
    if constexpr (!std::is_void_v<Argument>) {
      if (!table.type_parameter.empty()) name += "<" + page_type<Argument>() + ">";
    }
    return name;
  }
}

// ---- Writing ----

template <class T>
Json json_value(const T& value);

// The record's JSON, keys in the table's order.
template <DeclaredRecord R>
Json to_json(const R& value) {
  constexpr auto table = table_of<R>();
  Json json = Json::object();
  std::apply(
      [&](const auto&... fields) {
        auto write = [&](const auto& field) {
          const auto& member = field.of(value);
          using M = std::remove_cvref_t<decltype(member)>;
          if constexpr (IsOptional<M>::value) {
            if (field.options.presence != KeyPresence::always && !member) return;
          }
          json[field.key] = json_value(member);
        };
        (write(fields), ...);
      },
      table.fields);
  return json;
}

template <class T>
Json json_value(const T& value) {
  if constexpr (DeclaredRecord<T>) {
    return to_json(value);
  } else if constexpr (IsOptional<T>::value) {
    return value ? json_value(*value) : Json(nullptr);
  } else if constexpr (IsVector<T>::value) {
    Json array = Json::array();
    for (const auto& item : value) array.push_back(json_value(item));
    return array;
  } else if constexpr (std::is_same_v<T, float>) {
    return json_f32(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    // JSON has no NaN or infinity; the page reads a figure it cannot show as null.
    return std::isfinite(value) ? Json(value) : Json(nullptr);
  } else {
    static_assert(std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                      std::is_same_v<T, std::nullptr_t>,
                  "a value is written as a record, an optional, a vector, a text, a number or a boolean");
    return Json(value);
  }
}

// ---- Events ----

// An event the back end sends the page: its name, and the type of its payload, which is what
// the page's contract gives the event.
template <class Payload>
struct PageEvent {
  std::string_view name;
};

// What an event of payload `T` may be sent with: a `T`, or for an optional payload its value or
// `std::nullopt`; no conversion between other types (a number for a boolean, a text for a record).
template <class U, class T>
concept PayloadOf = std::same_as<U, T> ||
    (IsOptional<T>::value && (std::same_as<U, typename T::value_type> || std::same_as<U, std::nullopt_t>));

// ---- The schema ----

namespace record_detail {

// Schemas hand out views; the texts they view are made once and kept for the program's life.
inline std::string_view kept_text(std::string text) {
  static std::mutex lock;
  static std::deque<std::string> texts;
  const std::lock_guard guard(lock);
  return texts.emplace_back(std::move(text));
}

template <class F>
FieldSchema field_schema(const F& field) {
  using M = typename F::Member;
  const KeyPresence presence = field.options.presence;
  std::string_view type = field.options.type;
  if (type.empty()) {
    if constexpr (IsOptional<M>::value) {
      type = kept_text(presence == KeyPresence::may_be_absent ? page_type<typename M::value_type>() : page_type<M>());
    } else {
      type = kept_text(page_type<M>());
    }
  }
  return FieldSchema{field.key, type,
                     presence == KeyPresence::always ? KeyPresence::always : KeyPresence::may_be_absent};
}

}  // namespace record_detail

// The record's schema, made from its table once.
template <DeclaredRecord R>
const RecordSchema& schema_of() {
  static constexpr auto table = table_of<R>();
  static const std::vector<FieldSchema> fields = [] {
    std::vector<FieldSchema> made;
    std::apply([&](const auto&... each) { (made.push_back(record_detail::field_schema(each)), ...); }, table.fields);
    return made;
  }();
  static const RecordSchema schema{table.name, fields, table.type_parameter};
  return schema;
}

}  // namespace ondra::core
