#include "core/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "test_environment.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace ondra::core {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            path_from_utf8(std::string("ondra-files-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(FilesTest, EverySaveReplacesTheFileWhole) {
  const fs::path file = root_ / "state.json";
  for (std::string_view content : {"first", "second, longer", "3"}) {
    ASSERT_TRUE(write_file_atomic(file, content).ok()) << content;
    EXPECT_EQ(read_file(file).value(), content);
  }
  EXPECT_FALSE(fs::exists(root_ / "state.json.tmp"));
}

TEST_F(FilesTest, UnicodeNamesSurviveTheTripThroughPaths) {
  const std::string name = "ação ☃ 日本";
  const fs::path folder = root_ / path_from_utf8(name);
  ASSERT_TRUE(create_folders(folder).ok());
  ASSERT_TRUE(write_file(folder / path_from_utf8("relatório.txt"), "x").ok());
  EXPECT_EQ(path_to_utf8(folder.filename()), name);
  EXPECT_EQ(path_to_utf8(fs::directory_iterator(folder)->path().filename()), "relatório.txt");
}

TEST_F(FilesTest, AMissingFileIsAnError) { EXPECT_FALSE(read_file(root_ / "missing").ok()); }

#ifndef _WIN32
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 07777;
}

TEST_F(FilesTest, FoldersAndFilesArePrivateToTheUser) {
  const fs::path folder = root_ / "Ondra" / "sub";
  ASSERT_TRUE(create_folders(folder).ok());
  EXPECT_EQ(mode_of(root_ / "Ondra"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  ASSERT_TRUE(write_file(folder / "plain", "x").ok());
  ASSERT_TRUE(write_file_atomic(folder / "whole", "x").ok());
  EXPECT_EQ(mode_of(folder / "plain"), 0600u);
  EXPECT_EQ(mode_of(folder / "whole"), 0600u);
}

using test_support::ScopedEnvironment;

TEST_F(FilesTest, WithoutAnyHomeTheDataFolderIsNotAFolderOthersShare) {
  ScopedEnvironment local("LOCALAPPDATA", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt), home("HOME", std::nullopt);
  const fs::path folder = app_data_dir();
  EXPECT_NE(folder, fs::temp_directory_path() / "Ondra");
  // Wherever it is, what holds it belongs to the user: on a fresh account the folders below the
  // home may not exist yet, so the nearest one that does is the one to look at.
  fs::path holder = folder.parent_path();
  while (!fs::exists(holder) && holder.has_relative_path()) holder = holder.parent_path();
  struct stat info {};
  ASSERT_EQ(::stat(holder.c_str(), &info), 0) << folder;
  EXPECT_EQ(info.st_uid, ::geteuid()) << holder;
}

TEST_F(FilesTest, TheDataFolderFollowsLocalAppDataThenXdgThenHome) {
  ScopedEnvironment xdg("XDG_DATA_HOME", "/x/data"), home("HOME", "/h");
  {
    ScopedEnvironment local("LOCALAPPDATA", "/l");
    EXPECT_EQ(app_data_dir(), fs::path("/l/Ondra"));
  }
  ScopedEnvironment local("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(app_data_dir(), fs::path("/x/data/Ondra"));
  ScopedEnvironment relative_xdg("XDG_DATA_HOME", "relative");
  EXPECT_EQ(app_data_dir(), fs::path("/h/.local/share/Ondra"));
}
#endif

}  // namespace
}  // namespace ondra::core
