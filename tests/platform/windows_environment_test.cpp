#include <gtest/gtest.h>
#include <windows.h>

#include "core/files.hpp"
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

// The C library's narrow copy of the environment would turn "ã" into the code page's byte,
// which is not UTF-8: the data folder would then be a folder of another name.
TEST(WindowsEnvironment, TheDataFolderKeepsALetterOutsideTheCodePage) {
  const auto saved = windows_environment_variable("LOCALAPPDATA");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\Jo\u00e3o \u4e2d\\AppData\\Local"));
  const std::string folder = core::path_to_utf8(core::app_data_dir());
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", saved ? core::path_from_utf8(*saved).c_str() : nullptr);
  EXPECT_EQ(folder, "C:\\Users\\João 中\\AppData\\Local\\Ondra");
}

}  // namespace
}  // namespace ondra::platform
