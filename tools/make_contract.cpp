// Writes the page's contract with the back end as TypeScript: the records the back end writes,
// the map from each command's name to its arguments and reply, and the map from each event's
// name to its payload, all from the command table and the records' schemas.
//
//   ondra-make-contract OUTPUT        writes the file
//   ondra-make-contract --check FILE  fails when FILE differs from what would be written

#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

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
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << page_contract();
  out.close();
  if (!out) {
    std::cerr << "make_contract: cannot write " << path << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--check") return check(argv[2]);
  if (argc == 2) return write(argv[1]);
  std::cerr << "usage: ondra-make-contract OUTPUT | --check FILE\n";
  return 2;
}
