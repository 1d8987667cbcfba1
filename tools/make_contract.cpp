// Writes the page's contract with the back end as TypeScript: the records the back end writes,
// the map from each command's name to its arguments and reply, and the map from each event's
// name to its payload, all from the command table and the records' schemas; and, for the few
// records the page checks at run time (what it reads back from its own storage, say), a check
// generated from the same schema.
//
//   ondra-make-contract OUTPUT        writes the file
//   ondra-make-contract --check FILE  fails when FILE differs from what would be written

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iostream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/record_schema.hpp"
#include "shell/command_table.hpp"
#include "shell/contract.hpp"

namespace {

using ondra::core::KeyPresence;
using ondra::core::RecordSchema;
using ondra::shell::ArgSpec;
using ondra::shell::ArgType;

constexpr std::string_view kHeader =
    "// Generated from the back end's command table and record schemas by tools/make_contract.cpp.\n"
    "// Do not edit: change the table or a record's schema, then run\n"
    "//   cmake --build build --target ui-contract\n";

std::string_view page_type(const ArgSpec& arg) {
  switch (arg.type) {
    case ArgType::text:
      return "string";
    case ArgType::boolean:
      return "boolean";
    case ArgType::number:
    case ArgType::u32:
    case ArgType::u64:
    case ArgType::i64:
      return "number";
    case ArgType::texts:
      return "string[]";
    case ArgType::record:
      return arg.record;
  }
  return "never";
}

void write_record(std::ostream& out, const RecordSchema& record) {
  out << "export interface " << record.name;
  if (!record.type_parameter.empty()) out << '<' << record.type_parameter << '>';
  out << " {\n";
  for (const auto& field : record.fields) {
    out << "  " << field.key << (field.presence == KeyPresence::may_be_absent ? "?: " : ": ") << field.type << ";\n";
  }
  out << "}\n\n";
}

// An optional argument may be left out or sent as null; a command without arguments takes an
// empty object only.
void write_args(std::ostream& out, std::span<const ArgSpec> args) {
  if (args.empty()) {
    out << "Record<string, never>";
    return;
  }
  out << "{ ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    out << (i ? "; " : "") << args[i].key << (args[i].optional ? "?: " : ": ") << page_type(args[i]);
    if (args[i].optional) out << " | null";
  }
  out << " }";
}

// The records the page checks at run time, each against its schema; the records these hold are
// checked with them. The page keeps the last usage report and the quick panel's last providers
// in its own storage, where what it reads back may be from an older version or damaged. The audio
// section tells the user, in its own words, of an audio answer that is not a device list or a
// mixer.
constexpr std::string_view kCheckedRecords[] = {"SubscriptionUsageReport", "ProviderUsage", "AudioDeviceList",
                                                "AudioMixer"};

const RecordSchema* find_record(std::string_view name) {
  for (const auto& record : ondra::shell::record_schemas()) {
    if (record.name == name) return &record;
  }
  return nullptr;
}

std::string guard_name(std::string_view record) { return "is" + std::string(record); }

// Turns a type in the schemas' notation (see core/record_schema.hpp) into a TypeScript
// expression that is true when a value holds a value of that type. Records are checked by their
// own guards; a generic record's guard takes the check of its type argument. Each record named
// is added to `records`, so that its guard is written too.
class TypeCheck {
 public:
  // Writes the check of one value, given the expression that reads it.
  using Check = std::function<std::string(const std::string& value)>;

  TypeCheck(std::string_view type, std::string_view type_parameter, std::vector<std::string_view>& records)
      : type_(type), type_parameter_(type_parameter), records_(records) {}

  std::string of(const std::string& value) {
    const Check check = union_of();
    skip_spaces();
    if (at_ < type_.size()) fail("unexpected text");
    return check(value);
  }

 private:
  Check union_of() {
    std::vector<Check> alternatives{list_of()};
    while (take('|')) alternatives.push_back(list_of());
    if (alternatives.size() == 1) return alternatives.front();
    return [alternatives](const std::string& value) {
      std::string check = "(";
      for (std::size_t i = 0; i < alternatives.size(); ++i) check += (i ? " || " : "") + alternatives[i](value);
      return check + ")";
    };
  }

  Check list_of() {
    Check check = primary();
    while (take('[')) {
      if (!take(']')) fail("`[` without `]`");
      check = [element = check](const std::string& value) {
        return "(Array.isArray(" + value + ") && " + value + ".every((item) => " + element("item") + "))";
      };
    }
    return check;
  }

  Check primary() {
    if (take('(')) {
      Check check = union_of();
      if (!take(')')) fail("`(` without `)`");
      return check;
    }
    if (at_ < type_.size() && type_[at_] == '"') {
      const std::size_t end = type_.find('"', at_ + 1);
      if (end == std::string_view::npos) fail("a quoted text without its end");
      std::string text(type_.substr(at_, end + 1 - at_));
      at_ = end + 1;
      return [text](const std::string& value) { return value + " === " + text; };
    }
    const std::string name(word());
    if (name == "string" || name == "number" || name == "boolean") {
      return [name](const std::string& value) { return "typeof " + value + " === \"" + name + "\""; };
    }
    if (name == "null") return [](const std::string& value) { return value + " === null"; };
    if (name == type_parameter_) return called(guard_name(name), "");
    const RecordSchema* record = find_record(name);
    if (record == nullptr) fail("no record `" + name + "`");
    if (std::find(records_.begin(), records_.end(), record->name) == records_.end()) records_.push_back(record->name);
    if (!take('<')) return called(guard_name(name), "");
    const std::size_t argument_start = at_;
    const Check argument = union_of();
    const std::string argument_type(trimmed(type_.substr(argument_start, at_ - argument_start)));
    if (!take('>')) fail("`<` without `>`");
    return called(guard_name(name),
                  ", (argument: unknown): argument is " + argument_type + " => " + argument("argument"));
  }

  static Check called(const std::string& guard, const std::string& more) {
    return [guard, more](const std::string& value) { return guard + "(" + value + more + ")"; };
  }

  static std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
  }

  std::string_view word() {
    skip_spaces();
    const std::size_t start = at_;
    while (at_ < type_.size() && (std::isalnum(static_cast<unsigned char>(type_[at_])) || type_[at_] == '_')) ++at_;
    if (at_ == start) fail("a type expected");
    return type_.substr(start, at_ - start);
  }

  bool take(char wanted) {
    skip_spaces();
    if (at_ < type_.size() && type_[at_] == wanted) {
      ++at_;
      return true;
    }
    return false;
  }

  void skip_spaces() {
    while (at_ < type_.size() && type_[at_] == ' ') ++at_;
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("type `" + std::string(type_) + "`: " + what);
  }

  std::string_view type_;
  std::string_view type_parameter_;
  std::vector<std::string_view>& records_;
  std::size_t at_ = 0;
};

// A key the record may leave out passes when it is absent; every other key must hold its type
// (an absent key reads as undefined, which no type but an absent one accepts).
void write_guard(std::ostream& out, const RecordSchema& record, std::vector<std::string_view>& records) {
  const bool generic = !record.type_parameter.empty();
  const std::string parameter(record.type_parameter);
  out << "export function " << guard_name(record.name);
  if (generic) out << '<' << parameter << '>';
  out << "(value: unknown";
  if (generic) out << ", " << guard_name(parameter) << ": (value: unknown) => value is " << parameter;
  out << "): value is " << record.name;
  if (generic) out << '<' << parameter << '>';
  out << " {\n  return (\n    isJsonObject(value)";
  for (const auto& field : record.fields) {
    const std::string key = "value." + std::string(field.key);
    std::string check = TypeCheck(field.type, record.type_parameter, records).of(key);
    if (field.presence == KeyPresence::may_be_absent) check = "(" + key + " === undefined || " + check + ")";
    out << " &&\n    " << check;
  }
  out << "\n  );\n}\n";
}

void write_guards(std::ostream& out) {
  out << "\nfunction isJsonObject(value: unknown): value is Record<string, unknown> {\n"
         "  return typeof value === \"object\" && value !== null && !Array.isArray(value);\n}\n";
  std::vector<std::string_view> records(std::begin(kCheckedRecords), std::end(kCheckedRecords));
  // Grows while the guards are written, as each names the records it holds.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RecordSchema* record = find_record(records[i]);
    if (record == nullptr) throw std::runtime_error("no record `" + std::string(records[i]) + "` to check");
    out << '\n';
    write_guard(out, *record, records);
  }
}

std::string page_contract() {
  std::ostringstream out;
  out << kHeader << '\n';
  for (const auto& record : ondra::shell::record_schemas()) write_record(out, record);
  out << "export interface CommandMap {\n";
  for (const auto& command : ondra::shell::command_specs()) {
    out << "  " << command.name << ": { args: ";
    write_args(out, command.args);
    out << "; reply: " << command.reply() << " };\n";
  }
  out << "}\n\nexport interface EventMap {\n";
  for (const auto& event : ondra::shell::event_specs())
    out << "  \"" << event.name << "\": " << event.payload() << ";\n";
  out << "}\n";
  write_guards(out);
  return out.str();
}

bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

int check(const std::string& path) {
  std::string committed;
  if (!read_file(path, committed)) {
    std::cerr << "make_contract: cannot read " << path << '\n';
    return 1;
  }
  if (committed == page_contract()) return 0;
  std::cerr << "make_contract: " << path << " is not what the command table and the record schemas give;\n"
            << "regenerate it with: cmake --build build --target ui-contract\n";
  return 1;
}

int write(const std::string& path) {
  const std::string contract = page_contract();  // first, so a fault leaves the file as it was
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contract;
  out.close();
  if (!out) {
    std::cerr << "make_contract: cannot write " << path << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string_view(argv[1]) == "--check") return check(argv[2]);
    if (argc == 2) return write(argv[1]);
  } catch (const std::runtime_error& fault) {
    // A schema whose type the guards cannot read: the contract is not written at all.
    std::cerr << "make_contract: " << fault.what() << '\n';
    return 1;
  }
  std::cerr << "usage: ondra-make-contract OUTPUT | --check FILE\n";
  return 2;
}
