/*
 * Gives a command handler typed access to its request's arguments and sees that the page gets one
 * answer. Each read passes through three steps: comparison with the command's declared arguments,
 * lookup in the JSON, then decoding with a length limit. Problems are not answered at once: the
 * first refusal and the first departure from the declaration are stored, and reads that fail
 * return nothing. The handler reads all its arguments, then calls refused(), which sends the
 * stored problem and tells it to stop; otherwise it works and replies. The destructor answers for
 * a handler that never did.
 */
#include "shell/command_call.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ondra::shell {

using core::Json;

namespace {

// Words the found value for a refusal. Scalars show their value, and a string is dumped as JSON,
// so quotes and control characters in it arrive escaped; arrays and objects are only named, which
// keeps their content out of the message.
std::string found_description(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + core::dump_compact(v) + "`";
    case Json::value_t::string:
      return "string " + core::dump_compact(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Ties the C++ type of a read to the declared argument type that check_declared compares. A type
// without a branch here stops the build at the static_assert.
template <class T>
constexpr ArgType arg_type_of() {
  if constexpr (std::is_same_v<T, std::string>) {
    return ArgType::text;
  } else if constexpr (std::is_same_v<T, bool>) {
    return ArgType::boolean;
  } else if constexpr (std::is_same_v<T, float>) {
    return ArgType::number;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return ArgType::u32;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return ArgType::u64;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return ArgType::i64;
  } else {
    static_assert(std::is_same_v<T, std::vector<std::string>>);
    return ArgType::texts;
  }
}

// Left without a definition, so decoding a type that has no expected text does not compile.
template <class T>
struct Expected;
template <>
struct Expected<std::string> {
  static constexpr std::string_view text = "a string";
};
template <>
struct Expected<bool> {
  static constexpr std::string_view text = "a boolean";
};
template <>
struct Expected<float> {
  static constexpr std::string_view text = "f32";
};
template <>
struct Expected<std::uint32_t> {
  static constexpr std::string_view text = "u32";
};
template <>
struct Expected<std::uint64_t> {
  static constexpr std::string_view text = "u64";
};
template <>
struct Expected<std::int64_t> {
  static constexpr std::string_view text = "i64";
};
template <>
struct Expected<std::vector<std::string>> {
  static constexpr std::string_view text = "a sequence";
};

// Decodes one value, or gives the reason it does not fit.
template <class T>
core::Result<T> decode_value(const Json& v) {
  constexpr auto expected = Expected<T>::text;
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_string()) return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_boolean()) return v.get<bool>();
  } else if constexpr (std::is_same_v<T, float>) {
    // Whole numbers are accepted too, so 3 becomes 3.0.
    if (v.is_number()) return static_cast<float>(v.get<double>());
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (v.is_array()) {
      std::vector<std::string> items;
      for (const auto& item : v) {
        // One wrong item refuses the whole list, and the message describes the item: ["a", 5]
        // gives "invalid type: integer `5`, expected a string".
        if (!item.is_string()) return core::fail(mismatch_text(item, "a string"));
        items.push_back(item.get<std::string>());
      }
      return items;
    }
  } else {
    // Whole numbers only; the range is checked against the target type.
    if (v.is_number_unsigned()) {
      // For u32 the value 4294967296 is one above the maximum and gives "invalid value: integer
      // `4294967296`, expected u32".
      const auto n = v.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
      return core::fail(mismatch_text(v, expected, true));
    }
    // is_number_integer is also true for unsigned values, so the unsigned case has to come first;
    // what remains is a number held as signed, such as -1, which an unsigned target refuses as out
    // of range.
    if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if constexpr (std::is_signed_v<T>) return static_cast<T>(n);
      if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max()) return static_cast<T>(n);
      return core::fail(mismatch_text(v, expected, true));
    }
  }
  // Reached when the JSON type itself is wrong. A whole-number argument given as 1.0 ends here
  // too, because it is held as a floating point value.
  return core::fail(mismatch_text(v, expected));
}

// The longest text each text argument takes, in UTF-16 units, refused while the arguments are
// decoded, before any body sees it, so nothing stores, compares or walks a text of any length.
// Paths (one, or a list of them) and what names a registry key take what Windows takes in the
// extended-length form, 32,767 units; a name of the system (a registry value, a service) what
// the registry takes for a value's name; the page's own error report a generous page; every
// other text, an identifier or a short choice, a few thousand. A key not listed takes the
// last row's length, so a new argument is bounded too.
struct FieldKind {
  std::string_view key;
  // What the refusal calls the text, as in "expected a path of at most 32767 UTF-16 units".
  std::string_view kind;
  std::size_t most_units;
};
constexpr std::size_t kMostPathUnits = 32'767;
constexpr std::size_t kMostNameUnits = 16'383;
constexpr std::size_t kMostMessageUnits = 65'536;
constexpr std::size_t kMostTextUnits = 4'096;
// The row with the empty key must stay last, since limited_field falls back to the last element,
// whatever its key.
constexpr FieldKind kLimitedFields[] = {
    {"path", "a path", kMostPathUnits},
    {"folderPaths", "a path", kMostPathUnits},
    {"registryIds", "a registry key", kMostPathUnits},
    {"appId", "an identifier", kMostPathUnits},
    {"name", "a name", kMostNameUnits},
    {"message", "a message", kMostMessageUnits},
    {"componentStack", "a message", kMostMessageUnits},
    {"", "a text", kMostTextUnits},
};

const FieldKind& limited_field(std::string_view key) {
  for (const FieldKind& field : kLimitedFields)
    if (field.key == key) return field;
  return kLimitedFields[std::size(kLimitedFields) - 1];
}

// UTF-16 units of a UTF-8 text: one per code point, two for one beyond the basic plane.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes (binary 10xxxxxx) are skipped, and the lead byte of a four-byte sequence
    // counts twice. "a", "é" and U+1F600 together take 1 + 2 + 4 = 7 bytes and count 1 + 1 + 2 = 4
    // units.
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

std::optional<std::string> over_length(const FieldKind& field, std::string_view text) {
  const std::size_t units = utf16_units(text);
  if (units <= field.most_units) return std::nullopt;
  return "invalid length " + std::to_string(units) + ", expected " + std::string(field.kind) + " of at most " +
         std::to_string(field.most_units) + " UTF-16 units";
}

template <class T>
std::optional<std::string> length_refusal(std::string_view key, const T& value) {
  // In a list the limit holds for each item, not for their sum or number. Numbers and booleans
  // pass unmeasured.
  const FieldKind& field = limited_field(key);
  if constexpr (std::is_same_v<T, std::string>) {
    return over_length(field, value);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    for (const std::string& item : value)
      if (auto refusal = over_length(field, item)) return refusal;
  }
  return std::nullopt;
}

}  // namespace

std::size_t most_text_units(std::string_view key) { return limited_field(key).most_units; }

// wrong_range tells a value of the right type that does not fit from a value of another type.
std::string mismatch_text(const Json& found, std::string_view expected, bool wrong_range) {
  return std::string(wrong_range ? "invalid value: " : "invalid type: ") + found_description(found) + ", expected " +
         std::string(expected);
}

// Keeps only the address of the spec, which must therefore outlive the call.
Call::Call(Request request, const CommandSpec& spec) : request_(std::move(request)), spec_(&spec) {}

Call::Call(Request request) : request_(std::move(request)) {}

Call::~Call() {
  // A body that returns without answering would leave the page waiting for ever.
  if (!replied_) answer_failure("O comando terminou sem resposta: " + request_.command);
}

void Call::refuse(std::string_view key, std::string_view reason) {
  // The first reason stays, so the page hears about the argument that failed first.
  if (refusal_) return;
  refusal_ = "invalid args `" + std::string(key) + "` for command `" + request_.command + "`: " + std::string(reason);
}

// Every read is checked, also after a refusal, so a handler that strays from its row's
// declaration is found whatever arguments the page sent.
void Call::check_declared(std::string_view key, ArgType type, Presence presence, std::string_view record) {
  // Without a spec there is nothing to compare. After the first departure next_arg_ no longer
  // lines up with the reads, so further comparisons would only report its consequences.
  if (!spec_ || undeclared_) return;
  const bool optional = presence == Presence::optional;
  // Reads must follow the declared order, one for each declared argument: if the row lists path
  // and then name, reading name first is already a departure.
  const bool as_declared = next_arg_ < spec_->args.size() && spec_->args[next_arg_].key == key &&
                           spec_->args[next_arg_].type == type && spec_->args[next_arg_].optional == optional &&
                           spec_->args[next_arg_].record == record;
  if (as_declared) {
    ++next_arg_;
    return;
  }
  undeclared_ = "O comando " + request_.command + " leu o argumento " + std::string(key) +
                " de um modo que a sua declaração não prevê.";
}

const Json* Call::lookup(std::string_view key, Presence presence) {
  if (refusal_) return nullptr;
  // A bytes payload has no keys, so even an optional read is refused here.
  if (request_.bytes_payload) {
    refuse(key, "command " + request_.command + " expected a value for key " + std::string(key) +
                    " but the IPC call used a bytes payload");
    return nullptr;
  }
  const Json* value = nullptr;
  // Arguments that are not an object count as having no keys: optional reads find nothing,
  // required ones are refused as missing.
  if (request_.args.is_object()) {
    auto it = request_.args.find(key);
    if (it != request_.args.end()) value = &*it;
  }
  // For an optional argument null means the same as absent. For a required one null is passed on,
  // and decoding refuses it as the wrong type.
  if (presence == Presence::optional) return value && !value->is_null() ? value : nullptr;
  if (!value) refuse(key, "command " + request_.command + " missing required key " + std::string(key));
  return value;
}

template <class T>
std::optional<T> Call::decode(std::string_view key, Presence presence) {
  // Comes before the lookup, which returns early after a refusal; otherwise the later reads would
  // not advance next_arg_ and refused() would blame the handler for skipping them.
  check_declared(key, arg_type_of<T>(), presence);
  const Json* value = lookup(key, presence);
  if (!value) return std::nullopt;
  auto decoded = decode_value<T>(*value);
  if (!decoded) {
    refuse(key, decoded.error());
    return std::nullopt;
  }
  // Measured on the decoded value, so JSON escapes count as the characters they stand for.
  if (auto too_long = length_refusal(key, *decoded)) {
    refuse(key, *too_long);
    return std::nullopt;
  }
  return std::move(decoded).value();
}

std::optional<std::string> Call::text(std::string_view k) { return decode<std::string>(k, Presence::required); }
std::optional<bool> Call::boolean(std::string_view k) { return decode<bool>(k, Presence::required); }
std::optional<float> Call::number(std::string_view k) { return decode<float>(k, Presence::required); }
std::optional<std::uint32_t> Call::u32(std::string_view k) { return decode<std::uint32_t>(k, Presence::required); }
std::optional<std::uint64_t> Call::u64(std::string_view k) { return decode<std::uint64_t>(k, Presence::required); }
std::optional<std::int64_t> Call::i64(std::string_view k) { return decode<std::int64_t>(k, Presence::required); }
std::optional<std::vector<std::string>> Call::texts(std::string_view k) {
  return decode<std::vector<std::string>>(k, Presence::required);
}
// Nothing from an optional read means either absent or refused; only refused() tells the two
// apart.
std::optional<std::string> Call::optional_text(std::string_view k) {
  return decode<std::string>(k, Presence::optional);
}
std::optional<bool> Call::optional_boolean(std::string_view k) { return decode<bool>(k, Presence::optional); }
std::optional<float> Call::optional_number(std::string_view k) { return decode<float>(k, Presence::optional); }
std::optional<std::uint32_t> Call::optional_u32(std::string_view k) {
  return decode<std::uint32_t>(k, Presence::optional);
}
std::optional<std::uint64_t> Call::optional_u64(std::string_view k) {
  return decode<std::uint64_t>(k, Presence::optional);
}
std::optional<std::int64_t> Call::optional_i64(std::string_view k) {
  return decode<std::int64_t>(k, Presence::optional);
}

std::optional<RecordArg> Call::optional_record(std::string_view key, std::string_view type_name) {
  // The record's type name is part of the declaration, so reading the right key as another record
  // is a departure too. Of the value only its being an object is checked here; its fields are not
  // looked at.
  check_declared(key, ArgType::record, Presence::optional, type_name);
  const Json* value = lookup(key, Presence::optional);
  if (!value) return std::nullopt;
  if (!value->is_object()) {
    refuse(key, mismatch_text(*value, "struct " + std::string(type_name)));
    return std::nullopt;
  }
  return RecordArg{*value, type_name};
}

// To be called after the last read and before the command does any work: a declared argument not
// read by then counts as the handler's fault. True means that the page has its answer and the
// handler must return.
bool Call::refused() {
  if (spec_ && !undeclared_ && next_arg_ < spec_->args.size())
    undeclared_ = "O comando " + request_.command + " não leu o argumento " + std::string(spec_->args[next_arg_].key) +
                  " que declara.";
  // A departure from the declaration outranks a refusal, so a faulty handler shows even when the
  // page's arguments were wrong as well.
  if (undeclared_) {
    if (!replied_) reply(false, Json(*undeclared_));
    return true;
  }
  if (!refusal_) return false;
  if (!replied_) reply(false, Json(*refusal_));
  return true;
}

void Call::reply_text(core::JsonText value) {
  if (replied_) return;
  // Without a channel for ready JSON text the value is parsed and takes the ordinary way; text
  // that does not parse is answered as null.
  if (!request_.reply_text) {
    auto parsed = core::parse_json(value.view());
    return reply(true, parsed ? std::move(*parsed) : Json(nullptr));
  }
  // Set before the text is handed over, so neither a reply made meanwhile nor the destructor
  // answers again.
  replied_ = true;
  request_.reply_text(std::move(value));
}

void Call::reply(bool ok, Json value) {
  // Only the first answer goes out; later ones are dropped silently.
  if (replied_) return;
  replied_ = true;
  if (request_.reply) request_.reply(ok, std::move(value));
}

}  // namespace ondra::shell
