/*
 * Checks the cleaning of what command-line tools print before it is used as text. Terminal control
 * sequences are removed, PowerShell's CLIXML error stream is reduced to its messages, and output
 * can be cut back to complete lines. Text that needs no cleaning passes through unchanged.
 */
#include "core/tool_output.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/child_process.hpp"

namespace ondra::core {
namespace {

TEST(ConsoleText, RemovesControlSequencesAndKeepsMovesToTheLineStart) {
  // Moves to column 0 or 1 become a carriage return, while a move to column 10 just disappears. A
  // sequence cut off at the end of the input is dropped with it.
  const struct {
    std::string drawn;
    std::string shown;
  } cases[] = {
      {"plain", "plain"},
      {"\x1b[2K\x1b[0GNome  ID", "\rNome  ID"},
      {"\x1b[1G-\x1b[1Gx", "\r-\rx"},
      {"\x1b[38;5;11mamarelo\x1b[0m", "amarelo"},
      {"\x1b[?25l\x1b[?25hok", "ok"},
      {"\x1b]0;winget\x07titulo \x1b]8;;https://a\x1b\\link", "titulo link"},
      {"\x1b(B\x1b"
       "7ok",
       "ok"},
      {"\x1b[10Gcoluna", "coluna"},
      {"cortado\x1b[38;5", "cortado"},
      {"fim\x1b", "fim"},
      {"Atualização", "Atualização"},
  };
  for (const auto& c : cases) EXPECT_EQ(console_text(c.drawn), c.shown) << c.drawn;
}

TEST(PowershellErrorText, ReadsCliXmlAsItsMessages) {
  // Both XML entities and _xHHHH_ escapes are decoded; _x005F_ stands for an underscore, so
  // "_x005F_x_" reads "_x_". Text before the marker is kept, and so is a message whose closing tag
  // never came.
  const struct {
    std::string written;
    std::string read;
  } cases[] = {
      {"Erro comum\r\n", "Erro comum\r\n"},
      {"#< CLIXML\r\n<Objs Version=\"1.1.0.1\" xmlns=\"http://schemas.microsoft.com/powershell/2004/04\">"
       "<S S=\"Error\">Get-CimInstance : Acesso negado. _x000D__x000A_</S>"
       "<S S=\"Error\">No linha:1 &lt;x&gt; &amp; &#233;_x000A_</S></Objs>",
       "Get-CimInstance : Acesso negado. \r\nNo linha:1 <x> & é\n"},
      // Progress records carry no message; a verbose or warning string is no error.
      {"#< CLIXML\r\n<Objs><Obj S=\"progress\" RefId=\"0\"><MS><AV>Preparando</AV></MS></Obj>"
       "<S S=\"warning\">aviso</S></Objs>",
       ""},
      // A character outside the Basic Multilingual Plane, as two UTF-16 units.
      {"#< CLIXML<Objs><S S=\"Error\">_xD83D__xDE00_ _x005F_x_</S></Objs>", "\xF0\x9F\x98\x80 _x_"},
      {"antes\n#< CLIXML\n<Objs><S S=\"Error\">depois", "antes\ndepois"},
  };
  for (const auto& c : cases) EXPECT_EQ(powershell_error_text(c.written), c.read) << c.written;
  EXPECT_EQ(child_error_text("#< CLIXML\r\n<Objs><S S=\"Error\">Falhou._x000D__x000A_</S></Objs>\r\n", "padrão"),
            "Falhou.");
  // Progress records leave no message behind, so the caller's fallback text is returned.
  EXPECT_EQ(child_error_text("#< CLIXML\r\n<Objs><Obj S=\"progress\"></Obj></Objs>", "padrão"), "padrão");
}

TEST(WholeLines, KeepsUpToTheLastLineFeed) {
  // The "c" has no line feed yet and may be half a line, so it is left out.
  EXPECT_EQ(whole_lines("a\nb\nc"), "a\nb\n");
  EXPECT_EQ(whole_lines("a\r\n"), "a\r\n");
  EXPECT_EQ(whole_lines("sem fim"), "");
  EXPECT_EQ(whole_lines(""), "");
}

}  // namespace
}  // namespace ondra::core
