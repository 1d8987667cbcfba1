// The shell's known folders, and the recycle bin against the system itself.
#include <gtest/gtest.h>

// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <filesystem>
#include <fstream>

#include "core/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/locations.hpp"
#include "platform/windows_files.hpp"
#include "test_environment.hpp"

namespace ondra::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsKnownFolders, AnswersTheProfileAndItsDataFolders) {
  const auto profile = known_folder(KnownFolder::profile);
  ASSERT_TRUE(profile);
  EXPECT_TRUE(fs::is_directory(*profile));
  for (const KnownFolder folder : {KnownFolder::local_app_data, KnownFolder::roaming_app_data}) {
    const auto path = known_folder(folder);
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->lexically_relative(*profile).begin()->string(), "AppData");
  }
}

TEST(WindowsKnownFolders, ListsThePersonalFoldersInTheirOrder) {
  std::vector<std::string> names;
  for (const std::string& folder : known_user_folders()) {
    EXPECT_TRUE(core::path_from_utf8(folder).is_absolute()) << folder;
    names.push_back(core::path_to_utf8(core::path_from_utf8(folder).filename()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Downloads", "Desktop", "Documents", "Pictures", "Videos", "Music"}));
}

TEST(WindowsCleanupLocations, BuildsOnTheVariablesAndTheUsersTemporaryFolder) {
  test_support::ScopedEnvironment local("LOCALAPPDATA", "C:\\Dados\\Locais");
  const CleanupLocations where = cleanup_locations();
  ASSERT_TRUE(where.user_temp);
  EXPECT_EQ(core::path_from_utf8(*where.user_temp).lexically_normal(), fs::temp_directory_path().lexically_normal());
  EXPECT_EQ(where.shader_cache, std::vector<std::string>{"C:\\Dados\\Locais\\D3DSCache"});
}

class WindowsRecycleBin : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("ondra-recycle-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // A file of the test's folder; the name is UTF-8 text.
  fs::path file(const std::string& name) {
    const fs::path path = folder_ / core::path_from_utf8(name);
    std::ofstream(path) << "conteúdo";
    return path;
  }

  fs::path folder_;
};

// Moves a file of the temporary folder to the recycle bin, as Explorer's delete does.
void recycle(const fs::path& path) {
  std::wstring from = path.native();
  from.push_back(L'\0');  // the list of paths ends with an empty one
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  ASSERT_EQ(::SHFileOperationW(&operation), 0);
}

TEST_F(WindowsRecycleBin, TheRecycleBinCountsWhatItHoldsAndEmptiesForGood) {
  // Emptying is for good: only a bin of the test run's own may be emptied. Wine keeps its bin
  // in the freedesktop trash under XDG_DATA_HOME, which the Windows test run points at its
  // build folder.
  if (!windows_environment_variable("ONDRA_TEST_RECYCLE_BIN")) GTEST_SKIP() << "the recycle bin is the user's own";
  RecycleBin& bin = system_recycle_bin();
  ASSERT_TRUE(bin.query(BinMeasureBudget::whole()).ok());
  recycle(file("apagado.txt"));
  const auto holding = bin.query(BinMeasureBudget::whole());
  ASSERT_TRUE(holding.ok()) << holding.error();
  EXPECT_GE(holding->items, 1u);
  EXPECT_GE(holding->bytes, 9u);
  ASSERT_TRUE(bin.empty().ok());
  const auto emptied = bin.query(BinMeasureBudget::whole());
  ASSERT_TRUE(emptied.ok());
  EXPECT_EQ(emptied->items, 0u);
  EXPECT_EQ(emptied->bytes, 0u);
}

}  // namespace
}  // namespace ondra::platform
