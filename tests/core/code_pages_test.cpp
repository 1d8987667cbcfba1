#include "core/code_pages.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/os/console_code_page.hpp"
#include "core/text.hpp"

namespace ondra::core {
namespace {

// What sc.exe prints on a Brazilian Windows when the service is already running, as the
// bytes reach the pipe in code page 850.
constexpr std::string_view kAlreadyRunning850 = "Uma inst\x83ncia do servi\x87o j\xA0 est\xA0 em execu\x87\xC6o.";
constexpr std::string_view kAlreadyRunning = "Uma instância do serviço já está em execução.";

TEST(ToolOutputText, DecodesWithTheCodePageOnlyWhatIsNotUtf8) {
  struct Case {
    std::string_view bytes;
    unsigned code_page;
    std::string_view expected;
  } cases[] = {
      {kAlreadyRunning850, 850, kAlreadyRunning},
      {"\r\nERRO: o processo \"app.exe\" n\xC6o foi encontrado.\r\n", 850,
       "\r\nERRO: o processo \"app.exe\" não foi encontrado.\r\n"},
      {"\xB5\xC7\xD2\xD6\xE0\xE5\xE9 \xC4\xCD", 850, "ÁÃÊÍÓÕÚ ─═"},
      {"Caf\x82 \x84 \xE1 \xC4", 437, "Café ä ß ─"},
      {"execu\xE7\xE3o \x80 \x93x\x94", 1252, "execução € “x”"},
      {"\x81\x8D\x8F\x90\x9D", 1252, "\u0081\u008D\u008F\u0090\u009D"},
      // Valid UTF-8 (a tool that writes it, or plain ASCII) is never decoded again.
      {kAlreadyRunning, 850, kAlreadyRunning},
      {"[SC] StartService FALHA 1056:", 850, "[SC] StartService FALHA 1056:"},
      {"", 850, ""},
      // A code page without a table reads as UTF-8, each invalid byte replaced.
      {"j\xA0", 866, "j\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool_output_text(c.bytes, c.code_page), c.expected) << c.code_page << " " << c.expected;
  }
}

TEST(DecodeCodePage, EveryHighByteIsOneDistinctCharacter) {
  for (const unsigned code_page : {437u, 850u, 1252u}) {
    ASSERT_TRUE(is_decodable_code_page(code_page));
    std::set<char32_t> seen;
    for (int b = 0x80; b <= 0xFF; ++b) {
      const std::string text = decode_code_page(std::string(1, static_cast<char>(b)), code_page);
      ASSERT_FALSE(utf8_error(text)) << code_page << " byte " << b;
      const std::u32string scalars = utf8_to_utf32(text);
      ASSERT_EQ(scalars.size(), 1u) << code_page << " byte " << b;
      EXPECT_NE(scalars[0], U'\uFFFD') << code_page << " byte " << b;
      EXPECT_TRUE(seen.insert(scalars[0]).second) << code_page << " byte " << b << " repeats a character";
    }
  }
  EXPECT_FALSE(is_decodable_code_page(65001));
}

TEST(ToolOutputText, UsesTheConsoleCodePageOfThisMachine) {
  const unsigned code_page = os::console_oem_code_page();
#ifndef _WIN32
  EXPECT_EQ(code_page, 850u);
#endif
  EXPECT_EQ(tool_output_text(kAlreadyRunning850), tool_output_text(kAlreadyRunning850, code_page));
}

}  // namespace
}  // namespace ondra::core
