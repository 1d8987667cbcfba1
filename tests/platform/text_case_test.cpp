#include "platform/text_case.hpp"

#include <gtest/gtest.h>

namespace ondra::platform {
namespace {

TEST(TextCase, LowerCasesWithTheFullUnicodeMapping) {
  struct Case {
    const char* text;
    const char* lowered;
  } cases[] = {
      {"ÀÉÎ ΣΑ İ", "àéî σα i\xCC\x87"},
      {"SÓ PODE SER ENCERRADO À FORÇA", "só pode ser encerrado à força"},
      {"ΟΔΟΣ", "οδος"},      // a final capital sigma lower-cases to the final form
      {"ǅ Ⅻ Ａ", "ǆ ⅻ ａ"},  // title case, number forms and full-width letters
      {"\xFF"
       "A",
       "\xEF\xBF\xBD"
       "a"},  // an invalid byte is replaced, the rest still mapped
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_case_full(c.text), c.lowered) << c.text;
}

}  // namespace
}  // namespace ondra::platform
