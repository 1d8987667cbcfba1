#pragma once
// Windows console tools (sc.exe, reg.exe, taskkill.exe, wevtutil.exe...) write to a pipe in
// the console's OEM code page, not UTF-8: on a Brazilian Windows "já está" arrives as the
// code page 850 bytes A0 and C6. These helpers turn such output into UTF-8 before anything
// parses or shows it.

#include <string>
#include <string_view>

namespace ondra::core {

// The single-byte code pages decoded here by table; any other is read as UTF-8.
inline constexpr unsigned kCodePageUsAscii437 = 437;
inline constexpr unsigned kCodePageLatin850 = 850;
inline constexpr unsigned kCodePageWestern1252 = 1252;

// True for the code pages decode_code_page knows by table.
bool is_decodable_code_page(unsigned code_page);

// Bytes in a single-byte code page (437, 850 or 1252) as UTF-8. Bytes below 0x80 are ASCII;
// 1252's five unassigned bytes become the C1 controls of the same value, as Windows maps them.
// Any other code page falls back to UTF-8 with invalid sequences replaced.
std::string decode_code_page(std::string_view bytes, unsigned code_page);

// A console tool's output as UTF-8: text that already is valid UTF-8 (a tool that writes it,
// or plain ASCII) reads as it is; anything else is decoded with `code_page`, the console's
// OEM code page (platform::console_oem_code_page()). Decode a whole output or a whole line,
// not a piece cut at an arbitrary byte, or a split UTF-8 sequence reads as the code page.
std::string tool_output_text(std::string_view bytes, unsigned code_page);

// As above with the console's OEM code page of this machine (GetOEMCP on Windows; 850, a
// Brazilian Windows' own, stands in on Linux so recorded bytes read the same on both).
std::string tool_output_text(std::string_view bytes);

}  // namespace ondra::core
