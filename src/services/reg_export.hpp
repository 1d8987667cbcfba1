#pragma once
// What "reg export" writes of a key: a registry file (REGEDIT5, UTF-16 with a byte-order mark)
// that carries every value's name and data exactly, whatever the console's code page. reg.exe's
// "query" writes to a pipe in that code page, so a name outside it ("微信", "João" under code
// page 437) arrives as "?" or as a best-fit letter ("Joao") and a trailing space is lost; the
// start-up inventory reads its keys through an export instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondra::services {

struct ExportedValue {
  std::string name;  // exactly as stored; the key's default value ("@") is never one
  std::string type;  // "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD", "REG_MULTI_SZ", "REG_QWORD", ...
  // As "reg query" prints it: the text of a string, "0x" and lower-case hexadecimal digits of
  // a number, upper-case hexadecimal digits of the bytes of anything else, "\0" between the
  // strings of a REG_MULTI_SZ.
  std::string data;
};

// The text of an export file: UTF-16 little-endian after its byte-order mark, or UTF-8 (with
// or without one).
std::string reg_export_text(std::string_view file_bytes);

// The named values of the first key of an export, in the file's order; nothing when the text
// is no export (no "Windows Registry Editor" or "REGEDIT4" header, no key) or was cut short (it
// ends inside a value or without its last line break). A string's text may hold raw line
// breaks, as reg.exe writes them: they stay in the data and hide no later value.
std::optional<std::vector<ExportedValue>> parse_reg_export(std::string_view text);

}  // namespace ondra::services
