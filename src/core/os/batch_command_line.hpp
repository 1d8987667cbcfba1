#pragma once
// Windows starts a batch file (.bat, .cmd) through cmd.exe, which reads the command line again
// by rules of its own: & | < > ^ ( ) outside quotes end the command or redirect it, % and !
// expand variables wherever they stand, and a quote can never be escaped. The quoting that
// keeps another program's arguments literal (CommandLineToArgvW's) does not hold there, so a
// batch file is never left to CreateProcess to hand on: its command line for cmd.exe is built
// here, every argument that holds more than plain characters goes inside quotes, and what no
// quoting makes literal (a quote, %, !, a line break or another control character) is refused,
// so that nothing starts.
// Portable and pure, so that the rule is tested on every system; the Windows launch is its
// only caller.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace ondra::core::os {

namespace batch_detail {

inline char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// What cmd.exe cannot be told to take literally, in a quoted part or out of one.
inline bool cannot_be_literal(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '"' || c == '%' || c == '!' || (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// Characters that mean nothing to cmd.exe nor to a batch file's splitting of %1, %2...; any
// other character puts the argument in quotes, where cmd.exe's operators are plain text.
inline bool is_plain(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("#$*+-./:?@\\_").find(c) != std::string_view::npos;
}

// The text as a message shows it: a control character as its code, never as a line break.
inline std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", byte);
    out += code;
  }
  return out;
}

inline bool holds_unliteral(std::string_view text) {
  for (const char c : text)
    if (cannot_be_literal(c)) return true;
  return false;
}

inline bool needs_quotes(std::string_view argument) {
  if (argument.empty()) return true;
  for (const char c : argument)
    if (!is_plain(c)) return true;
  return false;
}

inline constexpr std::string_view kWhatCannotPass =
    ". Aspas, %, ! e quebras de linha não podem ser passados com segurança a um arquivo .bat ou .cmd.";

}  // namespace batch_detail

// Whether Windows runs `program` through cmd.exe: its name ends in ".bat" or ".cmd", letter
// case ignored, after the trailing dots and spaces that Windows drops from a file name.
inline bool is_batch_file(std::string_view program) {
  while (!program.empty() && (program.back() == '.' || program.back() == ' ')) program.remove_suffix(1);
  if (program.size() < 4) return false;
  std::string extension;
  for (const char c : program.substr(program.size() - 4)) extension += batch_detail::lower_ascii(c);
  return extension == ".bat" || extension == ".cmd";
}

// The command line that starts `script` with `arguments` through cmd.exe, each argument read
// back by the batch file as one %n, and nothing of them as a command of cmd.exe's:
//   cmd.exe /d /v:off /s /c ""<script>" <argument> ..."
// /d: no AutoRun command from the registry runs first; /v:off: ! expands nothing; /s /c: the
// first and the last quote are taken off and the rest is run exactly as written. Refused,
// naming the piece, when the script's path or an argument holds what cannot be made literal.
inline core::Result<std::string> batch_command_line(std::string_view script,
                                                    const std::vector<std::string>& arguments) {
  using namespace batch_detail;
  if (script.empty() || holds_unliteral(script))
    return core::fail(
        "o caminho do arquivo em lote tem um caractere que o Windows poderia ler como parte de outro "
        "comando: '" +
        shown(script) + "'" + std::string(kWhatCannotPass));
  std::string line = "cmd.exe /d /v:off /s /c \"\"";
  line.append(script);
  line += '"';
  for (const auto& argument : arguments) {
    if (holds_unliteral(argument))
      return core::fail("o arquivo em lote recebeu um argumento que o Windows poderia executar como outro comando: '" +
                        shown(argument) + "'" + std::string(kWhatCannotPass));
    line += ' ';
    const bool quoted = needs_quotes(argument);
    if (quoted) line += '"';
    line += argument;
    if (quoted) line += '"';
  }
  line += '"';
  return line;
}

}  // namespace ondra::core::os
