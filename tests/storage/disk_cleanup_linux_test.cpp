// Cleaning this system's own way of being surprised: a link put above a category folder after
// the analysis, a file another process holds open, a listening socket, and mount points (a
// tmpfs and bind mounts of the same file system) inside a category folder. Each case runs the
// real deletion routine over a temporary tree and compares the whole tree before and after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/child_process.hpp"
#include "storage/disk_cleanup.hpp"
#include "storage/files_in_use.hpp"
#include "test_environment.hpp"
#include "tree_hash.hpp"

extern char** environ;

namespace ondra::storage {
namespace {

namespace fs = std::filesystem;

class EmptyBin : public platform::RecycleBin {
 public:
  core::Result<platform::RecycleBinContents> query(const platform::BinMeasureBudget&) override {
    return platform::RecycleBinContents{};
  }
  core::Status empty() override { return core::ok_status(); }
};

using test_support::ChildHoldingFile;
using test_support::ListeningSocket;

class CleaningHere : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-cleanup-here-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    seed();
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  void seed() {
    fs::remove_all(root_);
    write("home/Documents/report.pdf", "mine");
    write("outside/profile/Cache/Cache_Data/precious", "not a cache");
    write("home/.cache/google-chrome/Default/Cache/Cache_Data/f1", std::string(100, 'c'));
    write("temp/stale.tmp", std::string(50, 's'));
    write("temp/sub/held.log", "open");
  }
  void write(const std::string& relative, const std::string& content) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << content;
  }

  CleanupSystem system() {
    CleanupSystem system;
    system.reader = &platform::system_directory_reader();
    system.recycle_bin = &bin_;
    const fs::path root = root_;
    system.locations = [root] {
      platform::CleanupLocations where;
      where.user_temp = (root / "temp").string();
      where.chromium_user_data = {(root / "home/.cache/google-chrome").string()};
      where.never_cleaned = {(root / "home").string()};
      return where;
    };
    return system;
  }

  CleanupCategory measured(const std::string& id) {
    const CleanupSystem cleanup = system();
    for (const CleanupCategoryDefinition& definition : cleanup_category_definitions(cleanup))
      if (definition.id == id) return measure_cleanup_category(cleanup, definition);
    return {};
  }

  fs::path root_;
  EmptyBin bin_;
};

TEST_F(CleaningHere, WhatChangedAfterTheAnalysisOrIsInUseIsLeftAndCountedSkipped) {
  struct Case {
    const char* what;
    // Changes the tree after the analysis; what it returns holds its resources until the
    // cleaning is done.
    std::function<std::shared_ptr<void>(const fs::path& root)> arrange;
    std::vector<std::string> ids;
    std::set<std::string> changed;
    std::uint64_t skipped;  // at least
  };
  const Case cases[] = {
      {"a link in Default's place, to a folder with the same cache folders",
       [](const fs::path& root) -> std::shared_ptr<void> {
         const fs::path profile = root / "home/.cache/google-chrome/Default";
         fs::remove_all(profile);
         fs::create_directory_symlink(root / "outside/profile", profile);
         return nullptr;
       },
       {"browser-cache"},
       {},
       1},
      {"a file that another process holds open",
       [](const fs::path& root) -> std::shared_ptr<void> {
         auto child = std::make_shared<ChildHoldingFile>(root / "temp/sub/held.log");
         EXPECT_TRUE(child->started());
         return child;
       },
       {"user-temp"},
       {"temp/stale.tmp"},
       2},  // the file and sub
      {"a listening socket",
       [](const fs::path& root) -> std::shared_ptr<void> {
         fs::remove_all(root / "temp/sub");
         auto socket = std::make_shared<ListeningSocket>(root / "temp/app.sock");
         EXPECT_TRUE(socket->listening());
         return socket;
       },
       {"user-temp"},
       {"temp/stale.tmp"},
       1},
  };
  for (const Case& c : cases) {
    seed();
    for (const std::string& id : c.ids) EXPECT_GT(measured(id).available_bytes, 0u) << c.what;
    const std::shared_ptr<void> holding = c.arrange(root_);
    const auto before = test_support::tree_state(root_);
    const CleanupResult result = clean_cleanup_categories(system(), c.ids);
    EXPECT_EQ(test_support::changed_entries(before, test_support::tree_state(root_)), c.changed) << c.what;
    EXPECT_GE(result.skipped_items, c.skipped) << c.what;
    EXPECT_EQ(result.deleted_files, c.changed.size()) << c.what;
  }
}

TEST_F(CleaningHere, ALinkAboveACategoryFolderReadsAsNotFound) {
  const fs::path profile = root_ / "home/.cache/google-chrome/Default";
  fs::remove_all(profile);
  fs::create_directory_symlink(root_ / "outside/profile", profile);
  const CleanupCategory browser = measured("browser-cache");
  EXPECT_EQ(browser.unavailable_reason, std::string(kFolderNotFoundText));
  EXPECT_EQ(browser.available_bytes, 0u);
}

TEST_F(CleaningHere, BrowserFoldersBehindALinkedProfilesFolderAreMeasuredAndCleaned) {
  fs::remove_all(root_ / "home/.cache/google-chrome");
  write("second-disk/chrome/Profile 1/GPUCache/g1", std::string(30, 'g'));
  write("second-disk/chrome/Default/Code Cache/c1", std::string(20, 'c'));
  write("second-disk/firefox/abc.default/cache2/e1", std::string(10, 'f'));
  fs::create_directory_symlink(root_ / "second-disk/chrome", root_ / "home/.cache/google-chrome");
  fs::create_directory_symlink(root_ / "second-disk/firefox", root_ / "home/.cache/firefox");
  CleanupSystem cleanup = system();
  const fs::path root = root_;
  cleanup.locations = [root] {
    platform::CleanupLocations where;
    where.chromium_user_data = {(root / "home/.cache/google-chrome").string()};
    where.firefox_profiles = (root / "home/.cache/firefox").string();
    where.never_cleaned = {(root / "home").string()};
    return where;
  };
  CleanupCategory browser;
  for (const CleanupCategoryDefinition& definition : cleanup_category_definitions(cleanup))
    if (definition.id == "browser-cache") browser = measure_cleanup_category(cleanup, definition);
  EXPECT_EQ(browser.available_bytes, 60u);
  EXPECT_EQ(browser.item_count, 3u);
  const auto before = test_support::tree_state(root_);
  const CleanupResult result = clean_cleanup_categories(cleanup, {"browser-cache"});
  EXPECT_EQ(result.reclaimed_bytes, 60u);
  EXPECT_EQ(
      test_support::changed_entries(before, test_support::tree_state(root_)),
      (std::set<std::string>{"second-disk/chrome/Default/Code Cache/c1", "second-disk/chrome/Profile 1/GPUCache/g1",
                             "second-disk/firefox/abc.default/cache2/e1"}));
}

// TMPDIR as the user may spell it (a trailing slash, "." and ".." names, links, a chain of
// links) to each kind of folder it may name: only a genuine private temporary folder is ever
// offered or emptied, whatever the spelling, and nothing else in the tree changes.
class TemporaryFolderSpellings : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-tmpdir-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* file : {"home/Documents/thesis.odt", "home/notes.txt", "home/.local/share/Ondra/debug-mode",
                             "home/tmp-private/stale.tmp", "home/tmp-private/old/cache.bin", "shared/other-user.sock"})
      write(file, file);
    fs::permissions(root_ / "home/tmp-private", fs::perms::owner_all);
    // A folder every user writes into, as /tmp is.
    fs::permissions(root_ / "shared", fs::perms::all | fs::perms::sticky_bit);
    fs::create_directories(root_ / "links");
    for (const auto& [name, value] :
         {std::pair{"HOME", root_ / "home"}, std::pair{"XDG_DATA_HOME", root_ / "home/.local/share"},
          std::pair{"XDG_CONFIG_HOME", root_ / "home/.config"}, std::pair{"XDG_CACHE_HOME", root_ / "home/.cache"},
          std::pair{"XDG_STATE_HOME", root_ / "home/.local/state"}})
      environment_.emplace_back(std::make_unique<test_support::ScopedEnvironment>(name, value.string()));
    environment_.emplace_back(std::make_unique<test_support::ScopedEnvironment>("LOCALAPPDATA", std::nullopt));
  }
  void TearDown() override {
    environment_.clear();
    fs::remove_all(root_);
  }
  void write(const std::string& relative, const std::string& content) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << content;
  }

  // The spellings of `target` (a folder under the root, or an absolute one outside it).
  std::vector<std::pair<std::string, std::string>> spellings(const fs::path& target) {
    fs::remove_all(root_ / "links");
    fs::create_directories(root_ / "links");
    fs::create_directory_symlink(target, root_ / "links/one");
    fs::create_directory_symlink(root_ / "links/one", root_ / "links/two");
    const std::string parent = target.parent_path().string(), name = target.filename().string();
    return {{"as named", target.string()},
            {"with a trailing slash", target.string() + "/"},
            {"with a . name", parent + "/./" + name},
            {"through x/../x", target.string() + "/../" + name},
            {"through a link", (root_ / "links/one").string()},
            {"through a link with a trailing slash", (root_ / "links/one").string() + "/"},
            {"through a chain of two links", (root_ / "links/two").string()}};
  }

  std::vector<std::string> user_temp_folders() {
    for (const CleanupCategoryDefinition& definition : cleanup_category_definitions(this_machine_cleanup()))
      if (definition.id == "user-temp") return definition.folders;
    return {};
  }

  fs::path root_;
  std::vector<std::unique_ptr<test_support::ScopedEnvironment>> environment_;
};

TEST_F(TemporaryFolderSpellings, OnlyAGenuinePrivateTemporaryFolderIsOfferedAndEmptiedWhateverTheSpelling) {
  struct Target {
    const char* what;
    fs::path folder;
    bool offered;
  };
  const Target targets[] = {{"the Documents folder", root_ / "home/Documents", false},
                            {"the home", root_ / "home", false},
                            {"the data folder", root_ / "home/.local/share/Ondra", false},
                            {"a folder every user writes into", root_ / "shared", false},
                            {"a private temporary folder", root_ / "home/tmp-private", true}};
  for (const Target& target : targets)
    for (const auto& [spelling, tmpdir] : spellings(target.folder)) {
      const std::string what = std::string(target.what) + " " + spelling + " (" + tmpdir + ")";
      write("home/tmp-private/stale.tmp", "again");
      test_support::ScopedEnvironment temp("TMPDIR", tmpdir);
      const auto before = test_support::tree_state(root_);
      const std::vector<std::string> folders = user_temp_folders();
      if (target.offered) {
        EXPECT_EQ(folders, std::vector<std::string>{target.folder.string()}) << what;
      } else {
        EXPECT_TRUE(folders.empty()) << what;
      }
      const CleanupReport report = analyze_disk_cleanup(this_machine_cleanup());
      ASSERT_FALSE(report.categories.empty()) << what;
      EXPECT_EQ(report.categories.front().available_bytes > 0, target.offered) << what;
      EXPECT_EQ(test_support::changed_entries(before, test_support::tree_state(root_)), std::set<std::string>{})
          << what << ": measuring changed the tree";
      (void)clean_cleanup_categories(this_machine_cleanup(), {"user-temp"});
      const auto changed = test_support::changed_entries(before, test_support::tree_state(root_));
      EXPECT_TRUE(test_support::only_below(changed, {"home/tmp-private"})) << what;
      EXPECT_EQ(changed.empty(), !target.offered) << what;
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(root_ / "home/tmp-private"))) << what;
    }
}

TEST_F(TemporaryFolderSpellings, TheSharedTemporaryFolderIsNeverOffered) {
  for (const auto& [spelling, tmpdir] : spellings("/tmp")) {
    test_support::ScopedEnvironment temp("TMPDIR", tmpdir);
    EXPECT_TRUE(user_temp_folders().empty()) << spelling << " (" << tmpdir << ")";
  }
}

// Mount points can only be made in a mount namespace of one's own: the test runs itself again
// under unshare, where the disabled test below does the work.
constexpr const char* kMountCaseRoot = "ONDRA_MOUNT_CASE_ROOT";

TEST_F(CleaningHere, MountPointsInsideOrInPlaceOfACategoryFolderAreLeftWhole) {
  fs::create_directories(root_ / "temp/tmpfs");
  fs::create_directories(root_ / "home/.cache/google-chrome/Default/Cache/Cache_Data/bound");
  fs::create_directories(root_ / "home/.cache/google-chrome/Default/Code Cache");
  const auto before = test_support::tree_state(root_);
  char own[4096] = {};
  const ssize_t length = ::readlink("/proc/self/exe", own, sizeof own - 1);
  ASSERT_GT(length, 0);
  test_support::ScopedEnvironment where(kMountCaseRoot, root_.string());
  std::vector<std::string> args;
  if (::geteuid() != 0) args.push_back("-r");
  for (const char* arg :
       std::initializer_list<const char*>{"-m", own, "--gtest_also_run_disabled_tests",
                                          "--gtest_filter=CleaningHere.DISABLED_InsideAPrivateMountNamespace"})
    args.push_back(arg);
  const auto output = core::run_hidden_with_deadline(core::hidden_command("unshare", args), std::chrono::minutes(10),
                                                     std::chrono::milliseconds(20), core::kListOutputCap);
  ASSERT_TRUE(output.ok());
  if (!output->exit_code || (*output->exit_code != 0 && output->stdout_bytes.find("[ RUN") == std::string::npos))
    GTEST_SKIP() << "no private mount namespace here: " << output->stderr_bytes;
  if (const auto skip = output->stdout_bytes.find("ONDRA-SKIP"); skip != std::string::npos)
    GTEST_SKIP() << output->stdout_bytes.substr(skip);
  EXPECT_EQ(output->exit_code, 0) << output->stdout_bytes << output->stderr_bytes;
  EXPECT_NE(output->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos) << output->stdout_bytes;
  // Outside the namespace too, only what the two categories held went.
  EXPECT_EQ(test_support::changed_entries(before, test_support::tree_state(root_)),
            (std::set<std::string>{"temp/stale.tmp", "temp/sub", "temp/sub/held.log",
                                   "home/.cache/google-chrome/Default/Cache/Cache_Data/f1"}));
}

TEST_F(CleaningHere, DISABLED_InsideAPrivateMountNamespace) {
  const auto given = test_support::environment(kMountCaseRoot);
  ASSERT_TRUE(given);
  fs::remove_all(root_);
  // The tree the outer test seeded, which it removes itself.
  root_ = *given;
  struct Forget {
    fs::path& root;
    ~Forget() { root.clear(); }
  } forget{root_};
  const fs::path cache = root_ / "home/.cache/google-chrome/Default";
  const auto mount_or_skip = [](const char* source, const fs::path& target, const char* type, unsigned long flags) {
    if (::mount(source, target.c_str(), type, flags, nullptr) == 0) return true;
    std::printf("ONDRA-SKIP: mounting %s on %s refused: %s\n", source, target.c_str(), std::strerror(errno));
    return false;
  };
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::printf("ONDRA-SKIP: the mounts cannot be made private: %s\n", std::strerror(errno));
    GTEST_SKIP();
  }
  if (!mount_or_skip("none", root_ / "temp/tmpfs", "tmpfs", 0) ||
      !mount_or_skip((root_ / "home/Documents").c_str(), cache / "Cache/Cache_Data/bound", nullptr, MS_BIND) ||
      !mount_or_skip((root_ / "outside/profile").c_str(), cache / "Code Cache", nullptr, MS_BIND))
    GTEST_SKIP();
  write("temp/tmpfs/inside.txt", "on tmpfs");
  const auto before = test_support::tree_state(root_);

  EXPECT_EQ(measured("user-temp").available_bytes, 54u);  // stale.tmp and held.log
  EXPECT_EQ(measured("browser-cache").available_bytes, 100u);
  const CleanupResult result = clean_cleanup_categories(system(), {"user-temp", "browser-cache"});
  EXPECT_EQ(result.deleted_files, 3u);  // stale.tmp, f1 and held.log
  EXPECT_GE(result.skipped_items, 3u);  // the tmpfs, the bound folder and the level
  EXPECT_EQ(test_support::changed_entries(before, test_support::tree_state(root_)),
            (std::set<std::string>{"temp/stale.tmp", "temp/sub", "temp/sub/held.log",
                                   "home/.cache/google-chrome/Default/Cache/Cache_Data/f1"}));
}

}  // namespace
}  // namespace ondra::storage
