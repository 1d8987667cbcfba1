// The real files behind the Windows files facility, in a temporary folder of the test's own.
#include "platform/windows_files.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/files.hpp"
#include "platform/process_id.hpp"

namespace ondra::platform {
namespace {

namespace fs = std::filesystem;

class WindowsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-files-" + std::to_string(current_process_id()));
    fs::create_directories(native("pasta\\dentro"));
    std::ofstream(native("pasta\\ação.txt")) << "12345";
    std::ofstream(native("somente leitura.txt")) << "ro";
    ASSERT_TRUE(::SetFileAttributesW(native("somente leitura.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  }
  void TearDown() override {
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root_);
  }
  std::string at(const std::string& relative) const { return core::path_to_utf8(root_) + "\\" + relative; }
  fs::path native(const std::string& relative) const { return core::path_from_utf8(at(relative)); }

  // A symbolic link, when this system lets the test make one. Wine 8's CreateSymbolicLinkW
  // answers success and makes nothing, so the link is looked for as well.
  bool link(const std::string& relative, const std::string& target, bool folder) {
    const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    return ::CreateSymbolicLinkW(native(relative).c_str(), native(target).c_str(), flags) != 0 &&
           ::GetFileAttributesW(native(relative).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  WindowsFiles& files_ = system_windows_files();
  fs::path root_;
};

TEST_F(WindowsFilesTest, TellsFilesFromFoldersAndMissingItems) {
  EXPECT_TRUE(files_.exists(at("pasta\\ação.txt")));
  EXPECT_FALSE(files_.is_folder(at("pasta\\ação.txt")));
  EXPECT_TRUE(files_.is_folder(at("pasta")));
  EXPECT_FALSE(files_.exists(at("nada")));
  EXPECT_FALSE(files_.is_folder(at("nada")));
  // A pattern names no item, not the first that matches it.
  EXPECT_FALSE(files_.exists(at("pasta\\*")));
  EXPECT_EQ(files_.own_metadata(at("pasta\\a*")), std::nullopt);
  const auto own = files_.own_metadata(at("somente leitura.txt"));
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->attributes & kAttributeReadOnly);
  EXPECT_EQ(own->size, 2u);
}

TEST_F(WindowsFilesTest, ListsEntriesWithTheirAttributes) {
  auto listing = files_.list(at("pasta"));
  ASSERT_FALSE(listing.failure);
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].name, "ação.txt");
  EXPECT_FALSE(listing.entries[0].metadata.is_directory());
  EXPECT_EQ(listing.entries[0].metadata.size, 5u);
  EXPECT_NE(listing.entries[0].metadata.last_write_file_time, 0u);
  EXPECT_EQ(listing.entries[1].name, "dentro");
  EXPECT_TRUE(listing.entries[1].metadata.is_directory());

  const auto missing = files_.list(at("nada"));
  ASSERT_TRUE(missing.failure);
  EXPECT_EQ(missing.failure->code, kFileErrorPathNotFound);
  EXPECT_EQ(missing.failure->kind, "entity not found");
}

TEST_F(WindowsFilesTest, AFolderLinkIsDescribedAsItself) {
  if (!link("ligação", "pasta", true)) GTEST_SKIP() << "this system makes no symbolic links";
  EXPECT_TRUE(files_.is_folder(at("ligação")));
  const auto own = files_.own_metadata(at("ligação"));
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->attributes & kAttributeReparsePoint);
  EXPECT_TRUE(own->is_name_surrogate());
  const auto listing = files_.list(core::path_to_utf8(root_));
  const auto entry = std::find_if(listing.entries.begin(), listing.entries.end(),
                                  [](const DirectoryEntry& e) { return e.name == "ligação"; });
  ASSERT_NE(entry, listing.entries.end());
  EXPECT_TRUE(entry->metadata.is_name_surrogate());
  EXPECT_EQ(entry->metadata.reparse_tag, kReparseTagSymlink);
}

TEST_F(WindowsFilesTest, ALinkToNothingDoesNotExistButIsDescribed) {
  ::CreateSymbolicLinkW(native("quebrada").c_str(), native("nada").c_str(),
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (!files_.own_metadata(at("quebrada"))) GTEST_SKIP() << "this system makes no symbolic links";
  EXPECT_FALSE(files_.exists(at("quebrada")));
}

}  // namespace
}  // namespace ondra::platform
