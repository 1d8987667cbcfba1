#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows_files.hpp"

namespace ondra::platform {
namespace {

TEST(WindowsEnvironment, AnswersTheValueAsSetAndNothingForAMissingVariable) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"ONDRA_TEST_VARIABLE", L"C:\\Usuários\\ação"));
  EXPECT_EQ(windows_environment_variable("ONDRA_TEST_VARIABLE"), "C:\\Usuários\\ação");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"ONDRA_TEST_VARIABLE", std::wstring(5'000, L'x').c_str()));
  EXPECT_EQ(windows_environment_variable("ONDRA_TEST_VARIABLE")->size(), 5'000u);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"ONDRA_TEST_VARIABLE", nullptr));
  EXPECT_EQ(windows_environment_variable("ONDRA_TEST_VARIABLE"), std::nullopt);
}

}  // namespace
}  // namespace ondra::platform
