/*
 * Pins the Portuguese wording of system failures, whichever form the failure arrives in: an errno
 * value, a std::error_code, a Windows code or an HRESULT. Equivalent failures share one text
 * across the two systems, so ENOENT and Windows code 2 read alike. The original code stays visible
 * behind the text, in decimal as "(os error N)" or in hexadecimal for the coded texts. Codes
 * without a text of their own fall back to a general one, and the last test walks the failure
 * enumeration to see that each text is present and distinct.
 */
#include "core/system_errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace ondra::core {
namespace {

// Builds the expected ending: "Acesso negado" with code 5 becomes "Acesso negado (os error 5)".
std::string with_code(std::string_view text, int code) {
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

TEST(SystemErrors, CommonErrnoValuesInPortuguese) {
  struct Case {
    int error_number;
    std::string_view text;
  } cases[] = {
      {ENOENT, "Arquivo ou pasta não encontrado"},
      {EACCES, "Acesso negado"},
      {EPERM, "Operação não permitida"},
      {ECONNREFUSED, "Conexão recusada"},
      {ETIMEDOUT, "Tempo esgotado"},
      {EBUSY, "Dispositivo ou recurso ocupado"},
      {ENOSPC, "Não há espaço livre no disco"},
      {EEXIST, "O arquivo ou a pasta já existe"},
      {EPIPE, "A comunicação com o outro processo foi interrompida"},
      {ENOTDIR, "Não é uma pasta"},
      {ENOTEMPTY, "A pasta não está vazia"},
      {EROFS, "O disco está protegido contra gravação"},
      {EAGAIN, "Recurso temporariamente indisponível"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_error_text(c.error_number), with_code(c.text, c.error_number));
    // The same number wrapped in the generic category must read exactly like the bare errno value.
    EXPECT_EQ(system_error_text(std::error_code(c.error_number, std::generic_category())),
              with_code(c.text, c.error_number));
  }
  // A value outside the table keeps its code behind the program's words, never the C
  // library's English.
  EXPECT_EQ(system_error_text(EDOM), with_code("Erro do sistema", EDOM));
  EXPECT_EQ(system_error_text(0x7FFF), "Erro do sistema (os error 32767)");
}

TEST(SystemErrors, WindowsCodesInPortuguese) {
  struct Case {
    std::uint32_t code;
    std::string_view text;
  } cases[] = {
      {2, "Arquivo ou pasta não encontrado"},
      {3, "Caminho não encontrado"},
      {5, "Acesso negado"},
      {32, "O arquivo está em uso por outro processo"},
      {112, "Não há espaço livre no disco"},
      {183, "O arquivo ou a pasta já existe"},
      {109, "A comunicação com o outro processo foi interrompida"},
      {170, "Dispositivo ou recurso ocupado"},
      {258, "Tempo esgotado"},
      {1460, "Tempo esgotado"},
      {1225, "Conexão recusada"},
      {10061, "Conexão recusada"},
      {740, "A operação exige privilégios de administrador"},
  };
  // Several codes may share a text, as 258 and 1460 do for a timeout, so the code in parentheses
  // is what still tells them apart.
  for (const auto& c : cases)
    EXPECT_EQ(windows_system_error_text(c.code), with_code(c.text, static_cast<int>(c.code))) << c.code;
  EXPECT_EQ(windows_system_error_text(1392), "Erro do sistema (os error 1392)");
  // HRESULTs that wrap a Win32 code read as that code; others are not in the table.
  EXPECT_EQ(windows_failure(0x80070005u), SystemFailure::access_denied);
  // The upper half 0x8007 marks a wrapped Win32 code and the lower half holds it: 0x0490 is 1168,
  // "not found".
  EXPECT_EQ(windows_failure(0x80070490u), SystemFailure::not_found);
  EXPECT_EQ(windows_failure(0x88890004u), std::nullopt);
  // The lower half is 5 here too, but the upper half is not 0x8007, so it must not be read as
  // access denied.
  EXPECT_EQ(windows_failure(0x80040005u), std::nullopt);
}

// Both systems' "file not found" code reads the same through the system category.
TEST(SystemErrors, TheSystemCategoryReadsThisSystemsCodes) {
  EXPECT_EQ(system_error_text(std::error_code(2, std::system_category())),
            "Arquivo ou pasta não encontrado (os error 2)");
}

TEST(SystemErrors, CodedTextsKeepTheHexadecimalCode) {
  EXPECT_EQ(coded_error_text(SystemFailure::connection_refused, 6), "Conexão recusada (0x00000006)");
  // A known failure takes precedence over the text passed along, so "Timeout" does not appear.
  EXPECT_EQ(coded_error_text(SystemFailure::timed_out, 8, "Timeout"), "Tempo esgotado (0x00000008)");
  EXPECT_EQ(coded_error_text(std::nullopt, 0x88890004u, " Dispositivo invalidado. "),
            "Dispositivo invalidado. (0x88890004)");
  // An empty text counts as none. The code is padded to eight uppercase digits, so 26 becomes
  // 0000001A.
  EXPECT_EQ(coded_error_text(std::nullopt, 26, ""), "Erro do sistema (0x0000001A)");
}

TEST(SystemErrors, EveryFailureHasItsOwnText) {
  std::set<std::string_view> seen;
  // The walk relies on the enumerators running without gaps from 0 to internal_error; one added
  // after internal_error would not be visited.
  for (int i = 0; i <= static_cast<int>(SystemFailure::internal_error); ++i) {
    const auto text = failure_text(static_cast<SystemFailure>(i));
    EXPECT_FALSE(text.empty()) << i;
    EXPECT_NE(text, kUnknownSystemFailure) << i;
    // The code in parentheses follows the text, so a full stop would land in the middle of the
    // message.
    EXPECT_FALSE(text.ends_with(".")) << text;
    EXPECT_TRUE(seen.insert(text).second) << "shared text: " << text;
  }
}

}  // namespace
}  // namespace ondra::core
