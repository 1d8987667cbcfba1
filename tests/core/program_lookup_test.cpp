/*
 * Checks how a bare tool name becomes a runnable path, and that relative or empty elements of a
 * search list play no part in it. The folder splitting is tried on plain strings first. The
 * fixture then plants a small shell script in a temporary folder for the lookup to find, next to a
 * second folder for entries that cannot be run. The last test puts the same lists in PATH and goes
 * through the child process runner, so the rule is also checked where programs really start.
 */
#include "core/os/program_lookup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/child_process.hpp"
#include "test_environment.hpp"

namespace ondra::core::os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ToolSearchFolders, OnlyTheAbsoluteElementsInTheirOrder) {
  struct Case {
    const char* path;
    std::vector<std::string> folders;
  };
  // Kept elements are not rewritten: "/opt/x/" keeps its last slash. "~/bin" is not expanded and
  // so counts as relative, and a repeated folder stays only at its first place.
  const Case cases[] = {
      {"", {}},
      {":", {}},
      {"/usr/bin", {"/usr/bin"}},
      {":/usr/local/bin::/usr/bin:", {"/usr/local/bin", "/usr/bin"}},
      {"bin:./tools:../up:~/bin:/opt/x/", {"/opt/x/"}},
      {"/bin:/usr/bin:/bin", {"/bin", "/usr/bin"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_search_folders(c.path), c.folders) << '"' << c.path << '"';
}

// A folder with a tool in it, reached both by its absolute path and by a path relative to
// the current folder.
class PlantedTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("ondra-lookup-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "planted");
    fs::create_directories(root_ / "kept");
    plant(root_ / "planted" / "ondra-lookup-tool", "#!/bin/sh\necho planted\n", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void plant(const fs::path& path, const std::string& text, fs::perms permissions) {
    // The unnamed stream closes at the end of this statement, so the text is on file before the
    // permissions change and no writer is left open when the script is run.
    std::ofstream(path) << text;
    fs::permissions(path, permissions);
  }
  // Computed from the real current folder, so the relative path does lead to the tool and a lookup
  // that accepted it would find it.
  std::string relative_planted() const { return fs::relative(root_ / "planted", fs::current_path()).string(); }

  fs::path root_;
};

TEST_F(PlantedTool, IsFoundInAnAbsoluteFolderOnly) {
  const std::string absolute = (root_ / "planted").string();
  // The colons at both ends add empty elements, which a POSIX shell would read as the current
  // folder.
  EXPECT_EQ(find_program("ondra-lookup-tool", ":" + relative_planted() + ":"), std::nullopt);
  EXPECT_EQ(find_program("ondra-lookup-tool", relative_planted() + ":" + absolute), absolute + "/ondra-lookup-tool");
  EXPECT_EQ(find_program("./planted/ondra-lookup-tool", ""), "./planted/ondra-lookup-tool");  // names a folder
  EXPECT_EQ(find_program("", absolute), std::nullopt);
}

TEST_F(PlantedTool, WhatCannotBeRunIsPassedOver) {
  const std::string kept = (root_ / "kept").string();
  // Without an execute bit this file must not end the search, although its folder comes first and
  // the name matches.
  plant(root_ / "kept" / "ondra-lookup-tool", "not a program\n", fs::perms::owner_read | fs::perms::owner_write);
  // Folders normally carry execute bits too, so a check of permissions alone would take this one
  // for a program.
  fs::create_directories(root_ / "kept" / "ondra-lookup-folder");
  const std::string planted = (root_ / "planted").string();
  EXPECT_EQ(find_program("ondra-lookup-tool", kept + ":" + planted), planted + "/ondra-lookup-tool");
  EXPECT_EQ(find_program("ondra-lookup-folder", kept), std::nullopt);
}

// The runner itself: a tool that sits only in a relative element of PATH does not start.
TEST_F(PlantedTool, TheRunnerNeverStartsOneFromARelativeOrEmptyElement) {
  std::optional<core::Result<core::ChildOutput>> relative, absolute;
  {
    test_support::ScopedEnvironment path("PATH", ":" + relative_planted() + ":");
    relative =
        core::run_hidden_with_deadline(core::hidden_command("ondra-lookup-tool"), 60s, 10ms, core::kMessageOutputCap);
  }
  {
    test_support::ScopedEnvironment path("PATH", "::" + (root_ / "planted").string());
    absolute =
        core::run_hidden_with_deadline(core::hidden_command("ondra-lookup-tool"), 60s, 10ms, core::kMessageOutputCap);
  }
  ASSERT_FALSE(relative->ok());
  EXPECT_EQ(relative->error(), "Arquivo ou pasta não encontrado (os error 2)");
  ASSERT_TRUE(absolute->ok()) << absolute->error();
  EXPECT_EQ((*absolute)->stdout_bytes, "planted\n");
}

}  // namespace
}  // namespace ondra::core::os
