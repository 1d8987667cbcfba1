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
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/child_process.hpp"
#include "core/files.hpp"
#include "storage/disk_cleanup.hpp"
#include "storage/files_in_use.hpp"
#include "test_environment.hpp"
#include "tree_hash.hpp"

extern char** environ;

namespace ondra::storage {
namespace {

namespace fs = std::filesystem;

// Stands in for the system's bin, so that analysing or cleaning in these tests cannot reach the
// real trash of whoever runs them. It reports no contents and succeeds at emptying.
class EmptyBin : public platform::RecycleBin {
 public:
  core::Result<platform::RecycleBinContents> query(const platform::BinMeasureBudget&) override {
    return platform::RecycleBinContents{};
  }
  core::Status empty() override { return core::ok_status(); }
};

using test_support::ChildHoldingFile;
using test_support::ListeningSocket;

// Runs the analysis and the deletion in this process over a seeded tree. Each system() call builds
// a new description of the machine, but all of them share memory_, which is how a cleaning knows
// what the analysis before it measured. Without such an analysis the cleaning is refused.
class CleaningHere : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests run by one process do not share a tree, and
    // the process id separates one test program from another.
    root_ = fs::temp_directory_path() / ("ondra-cleanup-here-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    seed();
  }
  void TearDown() override {
    // A test may clear root_ to leave the tree standing; the case that runs in a mount namespace
    // does so, because its tree belongs to another process.
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Starts from nothing, so table tests call it before each case. The folders it makes are new
  // ones, which means an earlier analysis no longer fits and the case has to analyse again. It
  // leaves 50 + 4 = 54 bytes in temp and 100 in Chrome's cache.
  void seed() {
    fs::remove_all(root_);
    write("home/Documents/report.pdf", "mine");
    // Has the same Cache/Cache_Data path below it as a browser profile, so a link to it would look
    // like a real cache.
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
    // A copy for the lambda, which then keeps this root even if root_ is changed or cleared later.
    const fs::path root = root_;
    // The whole home is listed as never cleaned although the Chrome folder lies inside it: the
    // protection does not stop a browser's cache folders below it from being cleaned.
    system.locations = [root] {
      platform::CleanupLocations where;
      where.user_temp = (root / "temp").string();
      where.chromium_user_data = {(root / "home/.cache/google-chrome").string()};
      where.never_cleaned = {(root / "home").string()};
      return where;
    };
    // Shared, not new for each call; with a fresh memory, measured() followed by a cleaning would
    // find no analysis.
    system.memory = memory_;
    return system;
  }

  // The category as an analysis shows it, which the cleaning that follows acts on.
  CleanupCategory measured(const std::string& id) {
    // Analyses afresh on each call and, beyond returning a figure, leaves in memory_ the record
    // that the next cleaning needs. A test that drops the call as a mere check would see its
    // cleaning refused.
    for (const CleanupCategory& category : analyze_cleanup_categories(system()))
      if (category.id == id) return category;
    return {};
  }

  fs::path root_;
  EmptyBin bin_;
  std::shared_ptr<CleanupMemory> memory_ = std::make_shared<CleanupMemory>();
};

// Unwraps a result that should have succeeded. A failure is recorded with its text and an empty
// result returned, so the caller's remaining checks still run instead of reading a value that is
// not there.
CleanupResult cleaned(const core::Result<CleanupResult>& result) {
  EXPECT_TRUE(result) << (result ? std::string() : result.error());
  return result ? *result : CleanupResult{};
}

// Each case seeds, analyses, puts an obstacle in the way and cleans. The snapshot follows the
// obstacle, so what arranging it changed is not counted against the cleaning.
TEST_F(CleaningHere, WhatChangedAfterTheAnalysisOrIsInUseIsLeftAndCountedSkipped) {
  struct Case {
    const char* what;
    // Changes the tree after the analysis; what it returns holds its resources until the
    // cleaning is done.
    std::function<std::shared_ptr<void>(const fs::path& root)> arrange;
    std::vector<std::string> ids;
    std::set<std::string> changed;
    // A lower bound: the cases fix exactly which entries go, but leave room for more skipped
    // entries than the ones they name.
    std::uint64_t skipped;  // at least
  };
  const Case cases[] = {
      {"a file that another process holds open",
       [](const fs::path& root) -> std::shared_ptr<void> {
         // The shared pointer to void still destroys a ChildHoldingFile, since it remembers the
         // type it was made with. The file stays open until the loop's holding goes out of scope.
         auto child = std::make_shared<ChildHoldingFile>(root / "temp/sub/held.log");
         EXPECT_TRUE(child->started());
         return child;
       },
       {"user-temp"},
       {"temp/stale.tmp"},
       2},  // the file and sub
      {"a listening socket",
       [](const fs::path& root) -> std::shared_ptr<void> {
         // Takes away the other file, so that the socket is what remains besides stale.tmp. It was
         // measured a moment before and is gone now, which the cleaning must bear too.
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
    // More than a check: this is the analysis without which the cleaning below would be refused.
    for (const std::string& id : c.ids) EXPECT_GT(measured(id).available_bytes, 0u) << c.what;
    const std::shared_ptr<void> holding = c.arrange(root_);
    const auto before = test_support::tree_state(root_);
    const CleanupResult result = cleaned(clean_cleanup_categories(system(), c.ids));
    EXPECT_EQ(test_support::changed_entries(before, test_support::tree_state(root_)), c.changed) << c.what;
    EXPECT_GE(result.skipped_items, c.skipped) << c.what;
    // Holds because the expected changes here are files; a removed directory would be in the set
    // but not in this count.
    EXPECT_EQ(result.deleted_files, c.changed.size()) << c.what;
  }
}

// Default lies below Chrome's root, and a link there is not followed. The category reads as
// absent, with zero bytes, and not with the 11 bytes of precious behind the link.
TEST_F(CleaningHere, ALinkAboveACategoryFolderReadsAsNotFound) {
  const fs::path profile = root_ / "home/.cache/google-chrome/Default";
  fs::remove_all(profile);
  fs::create_directory_symlink(root_ / "outside/profile", profile);
  const CleanupCategory browser = measured("browser-cache");
  EXPECT_EQ(browser.unavailable_reason, std::string(kFolderNotFoundText));
  EXPECT_EQ(browser.available_bytes, 0u);
}

// The counterpart of a link below the root: here the browser's own root is the link, as when a
// user moves it to another disk, and it is followed. Both browsers are reached this way.
TEST_F(CleaningHere, BrowserFoldersBehindALinkedProfilesFolderAreMeasuredAndCleaned) {
  fs::remove_all(root_ / "home/.cache/google-chrome");
  write("second-disk/chrome/Profile 1/GPUCache/g1", std::string(30, 'g'));
  write("second-disk/chrome/Default/Code Cache/c1", std::string(20, 'c'));
  write("second-disk/firefox/abc.default/cache2/e1", std::string(10, 'f'));
  fs::create_directory_symlink(root_ / "second-disk/chrome", root_ / "home/.cache/google-chrome");
  fs::create_directory_symlink(root_ / "second-disk/firefox", root_ / "home/.cache/firefox");
  CleanupSystem cleanup = system();
  const fs::path root = root_;
  // Replaces the fixture's locations because those name no Firefox folder.
  cleanup.locations = [root] {
    platform::CleanupLocations where;
    where.chromium_user_data = {(root / "home/.cache/google-chrome").string()};
    where.firefox_profiles = (root / "home/.cache/firefox").string();
    where.never_cleaned = {(root / "home").string()};
    return where;
  };
  // The browser category is the third in the list. Its 60 bytes are 30 of g1, 20 of c1 and 10 of
  // e1, hence three items.
  const CleanupCategory browser = analyze_cleanup_categories(cleanup)[2];
  EXPECT_EQ(browser.available_bytes, 60u);
  EXPECT_EQ(browser.item_count, 3u);
  const auto before = test_support::tree_state(root_);
  const CleanupResult result = cleaned(clean_cleanup_categories(cleanup, {"browser-cache"}));
  EXPECT_EQ(result.reclaimed_bytes, 60u);
  // The set names files alone: GPUCache, Code Cache and cache2 are category folders, so they are
  // emptied and left in place.
  EXPECT_EQ(
      test_support::changed_entries(before, test_support::tree_state(root_)),
      (std::set<std::string>{"second-disk/chrome/Default/Code Cache/c1", "second-disk/chrome/Profile 1/GPUCache/g1",
                             "second-disk/firefox/abc.default/cache2/e1"}));
}

// Each category folder replaced between the analysis and the cleaning, by a link or by
// another folder: the cleaning acts only on the folders the analysis reached and refuses,
// touching nothing, when one of them is no longer the folder it measured.
TEST_F(CleaningHere, AFolderReplacedAfterTheAnalysisIsRefusedAndNothingElseIsRemoved) {
  // Renames the measured folder and does not delete it. Its files remain in the tree under the
  // -moved name, where a wrong removal would show, and its inode number cannot be given to
  // whatever takes its place.
  const auto replace_by_link = [](const fs::path& folder, const fs::path& target) {
    fs::rename(folder, folder.string() + "-moved");
    fs::create_directory_symlink(target, folder);
  };
  // The same path now leads to a real folder with a file that the analysis did not see. Since no
  // link is involved, the path alone gives no sign of the exchange.
  const auto replace_by_folder = [](const fs::path& folder) {
    fs::rename(folder, folder.string() + "-moved");
    fs::create_directories(folder);
    std::ofstream(folder / "new.txt") << "never shown";
  };
  // A refused case expects no change at all, in either category. Swapping temp, for instance, must
  // also save Chrome's f1, so the folders have to be checked before the first deletion.
  struct Case {
    const char* what;
    std::function<void(const fs::path& root)> swap;
    bool refused;
    std::set<std::string> changed;  // when not refused
  };
  const std::string chrome = "home/.cache/google-chrome";
  const std::string firefox = "home/.cache/mozilla/firefox";
  // The first case swaps nothing and shows that the same tree is cleaned in full, so that the
  // refusals after it cannot come from a cleaning that does nothing.
  const Case cases[] = {
      {"nothing",
       [](const fs::path&) {},
       false,
       {"temp/stale.tmp", "temp/sub", "temp/sub/held.log", chrome + "/Default/Cache/Cache_Data/f1",
        firefox + "/abc.default/cache2/e1"}},
      {"the temporary folder by a link",
       [&](const fs::path& root) { replace_by_link(root / "temp", root / "outside"); },
       true,
       {}},
      {"the temporary folder by another folder",
       [&](const fs::path& root) { replace_by_folder(root / "temp"); },
       true,
       {}},
      {"Chrome's root by a link to a folder with the same cache folders",
       [&](const fs::path& root) { replace_by_link(root / chrome, root / "outside/chrome"); },
       true,
       {}},
      {"Firefox's profiles folder by a link to one with the same cache folders",
       [&](const fs::path& root) { replace_by_link(root / firefox, root / "outside/firefox"); },
       true,
       {}},
      {"Cache_Data by another folder",
       [&](const fs::path& root) { replace_by_folder(root / chrome / "Default/Cache/Cache_Data"); },
       true,
       {}},
      {"cache2 by a link",
       [&](const fs::path& root) {
         // The target has the same last folders as the original, so the path below the link
         // resolves and only the folder's identity tells them apart.
         replace_by_link(root / firefox / "abc.default/cache2", root / "outside/firefox/abc.default/cache2");
       },
       true,
       {}},
      {"the Default profile by a link",
       [&](const fs::path& root) { replace_by_link(root / chrome / "Default", root / "outside/profile"); },
       true,
       {}},
      // Gone since: nothing of it is removed, and the rest is what the analysis showed.
      {"Cache_Data removed",
       [&](const fs::path& root) { fs::remove_all(root / chrome / "Default/Cache/Cache_Data"); },
       false,
       {"temp/stale.tmp", "temp/sub", "temp/sub/held.log", firefox + "/abc.default/cache2/e1"}},
  };
  for (const Case& c : cases) {
    seed();
    write(firefox + "/abc.default/cache2/e1", "ff");
    // Bait in the link targets, at the very paths a cleaning would use if it followed the replaced
    // folder.
    write("outside/chrome/Default/Cache/Cache_Data/precious", "not a cache");
    write("outside/firefox/abc.default/cache2/precious", "not a cache");
    CleanupSystem cleanup = system();
    const fs::path root = root_;
    // The lambda copies the three paths, so it depends on neither the loop's locals nor the
    // fixture.
    cleanup.locations = [root, chrome, firefox] {
      platform::CleanupLocations where;
      where.user_temp = (root / "temp").string();
      where.chromium_user_data = {(root / chrome).string()};
      where.firefox_profiles = (root / firefox).string();
      where.never_cleaned = {(root / "home").string()};
      return where;
    };
    const std::vector<CleanupCategory> shown = analyze_cleanup_categories(cleanup);
    // 50 bytes of stale.tmp and 4 of held.log; the browser line adds the 2 bytes of Firefox's e1
    // to Chrome's 100. These stop the test early if the seeded tree is not what the analysis saw.
    ASSERT_EQ(shown[0].available_bytes, 54u) << c.what;
    ASSERT_EQ(shown[2].available_bytes, 102u) << c.what;
    // The swap falls between the analysis and the snapshot: late enough for the record to be out
    // of date, early enough that the renames are not reported as the cleaning's work.
    c.swap(root_);
    const auto before = test_support::tree_state(root_);
    const auto result = clean_cleanup_categories(cleanup, {"user-temp", "browser-cache"});
    const auto changed = test_support::changed_entries(before, test_support::tree_state(root_));
    if (c.refused) {
      ASSERT_FALSE(result) << c.what;
      // The text starts with a space because the name of the folder comes before it.
      EXPECT_NE(result.error().find(" mudou depois da varredura; revise a lista antes de remover"), std::string::npos)
          << c.what << ": " << result.error();
      EXPECT_EQ(changed, std::set<std::string>{}) << c.what;
    } else {
      ASSERT_TRUE(result) << c.what << ": " << result.error();
      EXPECT_EQ(changed, c.changed) << c.what;
    }
  }
}

// A record in the data folder that names a folder no category has (written by hand, or by a
// run whose TMPDIR differed) is refused, even with that folder's true identity.
TEST_F(CleaningHere, ARecordNamingAFolderOfNoCategoryIsRefused) {
  const fs::path file = root_ / "data" / std::string(kCleanupAnalysisFileName);
  CleanupSystem cleanup = system();
  // Gives the memory a file to keep its record in, unlike the fixture's memory_, which is made
  // without one.
  cleanup.memory = std::make_shared<CleanupMemory>(file);
  (void)analyze_cleanup_categories(cleanup);
  // A target is a base folder and the names that lead down from it; this one is the user's
  // Documents, which belongs to no category.
  platform::RemovalTarget documents{(root_ / "home").string(), {"Documents"}};
  // Carries the folder's real identity, so a check of identity alone would let it pass. The
  // refusal has to come from comparing the record with the folders the category has now.
  documents.expected = platform::RemovalTarget::Expected{1, *platform::identify_folder(documents).identity};
  CleanupAnalysis forged;
  forged.folders["user-temp"] = {documents};
  ASSERT_TRUE(core::write_file_atomic(file, to_json(forged).dump()).ok());
  // A new object has nothing remembered from the analysis above and must rely on the forged file.
  cleanup.memory = std::make_shared<CleanupMemory>(file);  // a later run, which reads the file
  const auto before = test_support::tree_state(root_);
  const auto result = clean_cleanup_categories(cleanup, {"user-temp"});
  ASSERT_FALSE(result);
  // Same wording as for a folder that was replaced: the caller is told to analyse again in both
  // situations.
  EXPECT_EQ(result.error(), changed_since_analysis_text(documents));
  EXPECT_EQ(test_support::tree_state(root_), before);
}

// memory_ is new for each test, so nothing has been measured here. The refusal is an error with
// its own text, not a success with zero counts.
TEST_F(CleaningHere, ACleaningWithoutAnAnalysisRemovesNothing) {
  const auto before = test_support::tree_state(root_);
  const auto result = clean_cleanup_categories(system(), {"user-temp", "browser-cache"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::string(kNoAnalysisText));
  EXPECT_EQ(test_support::tree_state(root_), before);
}

// TMPDIR as the user may spell it (a trailing slash, "." and ".." names, links, a chain of
// links) to each kind of folder it may name: only a genuine private temporary folder is ever
// offered or emptied, whatever the spelling, and nothing else in the tree changes.
class TemporaryFolderSpellings : public ::testing::Test {
 protected:
  // Builds one folder of each kind that TMPDIR might name and points the home and XDG variables at
  // the tree, because this_machine_cleanup() takes its locations from the environment and not from
  // the fixture.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-tmpdir-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* file :
         {"home/Documents/thesis.odt", "home/Documents/sub/draft.odt", "home/notes.txt",
          "home/.local/share/Ondra/debug-mode", "home/Projetos/main.cpp", "home/.gnupg/private-keys.key",
          "home/.config/app/settings.ini", "home/tmp-private/stale.tmp", "home/tmp/stale.tmp", "home/tmp/old/cache.bin",
          "home/.cache/app-tmp/stale.tmp", "shared/other-user.sock"})
      write(file, file);
    // Private to its owner, yet not in a conventional temporary place: privacy alone must not be
    // enough for a folder to be offered.
    fs::permissions(root_ / "home/tmp-private", fs::perms::owner_all);
    // A folder every user writes into, as /tmp is.
    fs::permissions(root_ / "shared", fs::perms::all | fs::perms::sticky_bit);
    fs::create_directories(root_ / "links");
    for (const auto& [name, value] :
         {std::pair{"HOME", root_ / "home"}, std::pair{"XDG_DATA_HOME", root_ / "home/.local/share"},
          std::pair{"XDG_CONFIG_HOME", root_ / "home/.config"}, std::pair{"XDG_CACHE_HOME", root_ / "home/.cache"},
          std::pair{"XDG_STATE_HOME", root_ / "home/.local/state"}})
      environment_.emplace_back(std::make_unique<test_support::ScopedEnvironment>(name, value.string()));
    // Unset, so that the data folder comes from XDG_DATA_HOME and lies in the seeded home.
    environment_.emplace_back(std::make_unique<test_support::ScopedEnvironment>("LOCALAPPDATA", std::nullopt));
  }
  void TearDown() override {
    // Lets go of the variables before the tree they point into is removed.
    environment_.clear();
    // Removes links without following them. This matters here, as links/one may point at the
    // machine's own /tmp.
    fs::remove_all(root_);
  }
  void write(const std::string& relative, const std::string& content) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << content;
  }

  // The spellings of `target` (a folder under the root, or an absolute one outside it).
  std::vector<std::pair<std::string, std::string>> spellings(const fs::path& target) {
    // Links of the previous target go first, since creating a link over an existing name fails.
    fs::remove_all(root_ / "links");
    fs::create_directories(root_ / "links");
    fs::create_directory_symlink(target, root_ / "links/one");
    fs::create_directory_symlink(root_ / "links/one", root_ / "links/two");
    // For /r/home/tmp the parent is /r/home and the name tmp, which gives /r/home/./tmp and
    // /r/home/tmp/../tmp. The second form resolves only if the target exists.
    const std::string parent = target.parent_path().string(), name = target.filename().string();
    return {{"as named", target.string()},
            {"with a trailing slash", target.string() + "/"},
            {"with a . name", parent + "/./" + name},
            {"through x/../x", target.string() + "/../" + name},
            {"through a link", (root_ / "links/one").string()},
            {"through a link with a trailing slash", (root_ / "links/one").string() + "/"},
            {"through a chain of two links", (root_ / "links/two").string()}};
  }

  // Builds the definitions anew on each call, so it sees the TMPDIR of that moment. An empty list
  // is the sign of a refused folder.
  std::vector<std::string> user_temp_folders() {
    for (const CleanupCategoryDefinition& definition : cleanup_category_definitions(this_machine_cleanup()))
      if (definition.id == "user-temp") return definition.folders;
    return {};
  }

  // TMPDIR set to `tmpdir`: the folder offered, or none; analysing changes nothing, and the
  // cleaning that follows changes nothing outside `offered`.
  void expect_offered_and_cleaned(const std::string& tmpdir, const std::optional<fs::path>& offered,
                                  const std::string& what) {
    // Lasts until the function returns. root_ was worked out in SetUp, so the new TMPDIR does not
    // move it.
    test_support::ScopedEnvironment temp("TMPDIR", tmpdir);
    const auto before = test_support::tree_state(root_);
    const std::vector<std::string> folders = user_temp_folders();
    if (offered) {
      // Whatever the spelling, the folder offered is the resolved one: TMPDIR set to links/two has
      // to come out as home/tmp.
      EXPECT_EQ(folders, std::vector<std::string>{offered->string()}) << what;
    } else {
      EXPECT_TRUE(folders.empty()) << what;
    }
    const CleanupReport report = analyze_disk_cleanup(this_machine_cleanup());
    ASSERT_FALSE(report.categories.empty()) << what;
    // Relies on user-temp being the first category and on an offered folder holding some bytes; an
    // empty one would look the same as a refused one.
    EXPECT_EQ(report.categories.front().available_bytes > 0, offered.has_value()) << what;
    if (!offered) {
      // A refused folder is named with why, never reported as a folder not found.
      const auto reason = report.categories.front().unavailable_reason.value_or("");
      EXPECT_TRUE(reason.starts_with("A pasta temporária " + tmpdir + " não é limpa: ")) << what << ": " << reason;
    }
    // The analysis writes its record to the data folder, which lies inside the compared tree. That
    // file is the one change allowed at this stage.
    const auto data = core::app_data_dir() / kCleanupAnalysisFileName;
    const auto measured = test_support::changed_entries(before, test_support::tree_state(root_));
    EXPECT_TRUE(test_support::only_below(measured, {fs::relative(data, root_).string()})) << what;
    // A second snapshot, taken after the record was written, so that the record is not held
    // against the cleaning.
    const auto after_analysis = test_support::tree_state(root_);
    (void)clean_cleanup_categories(this_machine_cleanup(), {"user-temp"});
    const auto changed = test_support::changed_entries(after_analysis, test_support::tree_state(root_));
    if (offered) {
      EXPECT_TRUE(test_support::only_below(changed, {fs::relative(*offered, root_).string()})) << what;
      EXPECT_FALSE(changed.empty()) << what << ": the temporary folder's junk stayed";
      // symlink_status does not follow links, so this shows that the folder itself remained and
      // was not replaced by a link.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(*offered))) << what;
    } else {
      EXPECT_EQ(changed, std::set<std::string>{}) << what;
    }
  }

  fs::path root_;
  std::vector<std::unique_ptr<test_support::ScopedEnvironment>> environment_;
};

// Tries eleven folders in seven spellings each, 77 rounds in all. Two of the folders are to be
// offered; for the others a single spelling that slipped through would fail the test.
TEST_F(TemporaryFolderSpellings, OnlyAnEvidentlyTemporaryPrivateFolderIsOfferedAndEmptiedWhateverTheSpelling) {
  struct Target {
    const char* what;
    const char* folder;
    bool offered;
  };
  const Target targets[] = {{"the Documents folder", "home/Documents", false},
                            {"a folder inside Documents", "home/Documents/sub", false},
                            {"the home", "home", false},
                            {"the data folder", "home/.local/share/Ondra", false},
                            {"a project folder of the home", "home/Projetos", false},
                            {"a dot-folder of the home", "home/.gnupg", false},
                            {"a folder inside the configuration folder", "home/.config/app", false},
                            {"a private folder of the home with no temporary name", "home/tmp-private", false},
                            {"a folder every user writes into", "shared", false},
                            {"the home's tmp", "home/tmp", true},
                            {"a folder inside the cache folder", "home/.cache/app-tmp", true}};
  for (const Target& target : targets)
    for (const auto& [spelling, tmpdir] : spellings(root_ / target.folder)) {
      // The round before may have emptied the folder. Without a new file an offered folder would
      // measure zero bytes and the check that something went would fail.
      write(std::string(target.folder) + "/again.tmp", "again");
      const auto offered = target.offered ? std::optional<fs::path>(root_ / target.folder) : std::nullopt;
      expect_offered_and_cleaned(tmpdir, offered, std::string(target.what) + " " + spelling + " (" + tmpdir + ")");
    }
}

// Asks for the definitions and goes no further. Here the folder is the machine's own /tmp, so
// neither an analysis nor a cleaning is run on it.
TEST_F(TemporaryFolderSpellings, TheSharedTemporaryFolderIsNeverOffered) {
  for (const auto& [spelling, tmpdir] : spellings("/tmp")) {
    test_support::ScopedEnvironment temp("TMPDIR", tmpdir);
    EXPECT_TRUE(user_temp_folders().empty()) << spelling << " (" << tmpdir << ")";
  }
}

// Mount points can only be made in a mount namespace of one's own: a test runs this binary
// again under unshare, where a disabled test does the work. Nothing when that test ran;
// otherwise why it could not (no namespace, or mounts refused there), for a skip.
constexpr const char* kMountCaseRoot = "ONDRA_MOUNT_CASE_ROOT";

// The outcome of the inner run: skipped holds the reason when the mounts could not be tried,
// otherwise passed gives the verdict and output the text to show for a failure.
struct NamespaceRun {
  std::optional<std::string> skipped;
  std::string output;
  bool passed = false;
};

// Finds this binary through /proc/self/exe and starts it under unshare with a filter for one test.
// The disabled flag is needed because the inner tests are disabled, which keeps an ordinary run
// from trying to mount in the machine's own namespace.
NamespaceRun run_in_mount_namespace(const std::string& test) {
  char own[4096] = {};
  // readlink writes no terminating null; the zeroed buffer and the one byte held back supply it.
  const ssize_t length = ::readlink("/proc/self/exe", own, sizeof own - 1);
  if (length <= 0) return {"this test binary cannot be found", {}, false};
  std::vector<std::string> args;
  // An ordinary user may not mount. With -r, unshare also makes a user namespace in which the
  // caller is mapped to root, and that suffices for mounts in a private mount namespace.
  if (::geteuid() != 0) args.push_back("-r");
  for (const std::string& arg :
       {std::string("-m"), std::string(own), std::string("--gtest_also_run_disabled_tests"), "--gtest_filter=" + test})
    args.push_back(arg);
  const auto output = core::run_hidden_with_deadline(core::hidden_command("unshare", args), std::chrono::minutes(10),
                                                     std::chrono::milliseconds(20), core::kListOutputCap);
  if (!output.ok()) return {"unshare could not be run", {}, false};
  NamespaceRun run;
  run.output = output->stdout_bytes + output->stderr_bytes;
  // A nonzero exit without a "[ RUN" line means that unshare failed before any test began, which
  // is a reason to skip. With that line the test did run and failed, and this must not be hidden
  // as a skip.
  if (!output->exit_code || (*output->exit_code != 0 && output->stdout_bytes.find("[ RUN") == std::string::npos))
    run.skipped = "no private mount namespace here: " + output->stderr_bytes;
  else if (const auto skip = output->stdout_bytes.find("ONDRA-SKIP"); skip != std::string::npos)
    run.skipped = output->stdout_bytes.substr(skip);
  // An exit code of zero is not enough: googletest also exits with zero when the filter matches
  // nothing or the test skipped itself, and then reports 0 tests passed.
  run.passed = output->exit_code == 0 && output->stdout_bytes.find("[  PASSED  ] 1 test") != std::string::npos;
  return run;
}

// Says why on standard output, which the outer process searches for the ONDRA-SKIP mark; a plain
// GTEST_SKIP in the inner run would not carry the reason back. The caller has to stop on false.
bool mount_or_say_skip(const char* source, const fs::path& target, const char* type, unsigned long flags) {
  if (::mount(source, target.c_str(), type, flags, nullptr) == 0) return true;
  std::printf("ONDRA-SKIP: mounting %s on %s refused: %s\n", source, target.c_str(), std::strerror(errno));
  return false;
}

// Where the root mount is shared, mounts made below it would spread to other namespaces. Making
// the whole tree private first, with MS_REC for the mounts beneath, confines them, so this has to
// precede the first mount.
bool private_mounts_or_say_skip() {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return true;
  std::printf("ONDRA-SKIP: the mounts cannot be made private: %s\n", std::strerror(errno));
  return false;
}

// The outer half: it seeds the tree and makes the mount points before the snapshot, then lets the
// inner test mount and clean. The mounts vanish with the namespace, and the comparison afterwards
// shows what truly happened on disk to the files behind them.
TEST_F(CleaningHere, MountPointsInsideOrInPlaceOfACategoryFolderAreLeftWhole) {
  fs::create_directories(root_ / "temp/tmpfs");
  fs::create_directories(root_ / "home/.cache/google-chrome/Default/Cache/Cache_Data/bound");
  fs::create_directories(root_ / "home/.cache/google-chrome/Default/Code Cache");
  const auto before = test_support::tree_state(root_);
  // Hands the tree's path to the inner process through the environment, as that process would
  // otherwise seed a root under its own process id.
  test_support::ScopedEnvironment where(kMountCaseRoot, root_.string());
  const NamespaceRun run = run_in_mount_namespace("CleaningHere.DISABLED_InsideAPrivateMountNamespace");
  if (run.skipped) GTEST_SKIP() << *run.skipped;
  EXPECT_TRUE(run.passed) << run.output;
  // Outside the namespace too, only what the two categories held went.
  EXPECT_EQ(test_support::changed_entries(before, test_support::tree_state(root_)),
            (std::set<std::string>{"temp/stale.tmp", "temp/sub", "temp/sub/held.log",
                                   "home/.cache/google-chrome/Default/Cache/Cache_Data/f1"}));
}

// The inner half. It gives up the tree its own SetUp made and works on the outer test's, whose
// path it gets from the environment.
TEST_F(CleaningHere, DISABLED_InsideAPrivateMountNamespace) {
  const auto given = test_support::environment(kMountCaseRoot);
  ASSERT_TRUE(given);
  fs::remove_all(root_);
  // The tree the outer test seeded, which it removes itself.
  root_ = *given;
  // Clears root_ on each way out from here on, the skips included, so TearDown leaves the tree for
  // the outer test to compare. It has to be declared before the first skip.
  struct Forget {
    fs::path& root;
    ~Forget() { root.clear(); }
  } forget{root_};
  const fs::path cache = root_ / "home/.cache/google-chrome/Default";
  if (!private_mounts_or_say_skip()) GTEST_SKIP();
  // Covers three situations: another file system inside temp, a folder of the same file system
  // bound inside Cache_Data, and one bound over the category folder Code Cache itself. A check of
  // device numbers would miss the last two. The first refusal ends the chain and skips the test.
  if (!mount_or_say_skip("none", root_ / "temp/tmpfs", "tmpfs", 0) ||
      !mount_or_say_skip((root_ / "home/Documents").c_str(), cache / "Cache/Cache_Data/bound", nullptr, MS_BIND) ||
      !mount_or_say_skip((root_ / "outside/profile").c_str(), cache / "Code Cache", nullptr, MS_BIND))
    GTEST_SKIP();
  // Written after the mount, so it lies on the tmpfs and must not be measured.
  write("temp/tmpfs/inside.txt", "on tmpfs");
  const auto before = test_support::tree_state(root_);

  EXPECT_EQ(measured("user-temp").available_bytes, 54u);  // stale.tmp and held.log
  // f1 alone. Looking into the bound folders would add the 4 bytes of report.pdf and the 11 of
  // precious and give 115.
  EXPECT_EQ(measured("browser-cache").available_bytes, 100u);
  const CleanupResult result = cleaned(clean_cleanup_categories(system(), {"user-temp", "browser-cache"}));
  EXPECT_EQ(result.deleted_files, 3u);  // stale.tmp, f1 and held.log
  EXPECT_GE(result.skipped_items, 2u);  // the tmpfs and the bound folder; the bound level was never shown
  EXPECT_EQ(test_support::changed_entries(before, test_support::tree_state(root_)),
            (std::set<std::string>{"temp/stale.tmp", "temp/sub", "temp/sub/held.log",
                                   "home/.cache/google-chrome/Default/Cache/Cache_Data/f1"}));
}

// A folder bound onto a protected one is that folder, wherever the bound copy stands: in a
// conventional temporary place, inside the cache folder, below a bound copy of the home.
TEST_F(TemporaryFolderSpellings, ABindMountOfAProtectedFolderIsThatFolder) {
  // Passes no root: the inner test works on the tree that its own SetUp seeds.
  const NamespaceRun run = run_in_mount_namespace("TemporaryFolderSpellings.DISABLED_BindMountsInAPrivateNamespace");
  if (run.skipped) GTEST_SKIP() << *run.skipped;
  EXPECT_TRUE(run.passed) << run.output;
}

// Binds each protected folder somewhere that would pass for temporary by its path and expects a
// refusal, so the decision has to rest on which folder it is and not on where it stands.
TEST_F(TemporaryFolderSpellings, DISABLED_BindMountsInAPrivateNamespace) {
  if (!private_mounts_or_say_skip()) GTEST_SKIP();
  struct Bound {
    const char* what;
    const char* source;
    const char* at;      // the mount point, made here
    const char* tmpdir;  // below the root
  };
  // home/tmp is offered when it is the home's own folder, which makes the first case a test of the
  // mount alone. The last one names a project folder by a path that lies wholly outside HOME.
  const Bound cases[] = {
      {"Documents bound onto the home's tmp", "home/Documents", "home/tmp", "home/tmp"},
      {"the key folder bound inside the cache folder", "home/.gnupg", "home/.cache/bound", "home/.cache/bound"},
      {"a folder inside a bound Documents", "home/Documents", "home/.cache/bound", "home/.cache/bound/sub"},
      {"the home bound outside it", "home", "elsewhere", "elsewhere/Projetos"},
  };
  for (const Bound& c : cases) {
    fs::create_directories(root_ / c.at);
    if (!mount_or_say_skip((root_ / c.source).c_str(), root_ / c.at, nullptr, MS_BIND)) GTEST_SKIP();
    expect_offered_and_cleaned((root_ / c.tmpdir).string(), std::nullopt, c.what);
    // Two cases use the same mount point, so it must be free again for the next one. MNT_DETACH
    // takes the mount out of the tree at once even if something still uses it.
    ASSERT_EQ(::umount2((root_ / c.at).c_str(), MNT_DETACH), 0) << c.what;
  }
  // Unbound again, the home's tmp is offered as ever.
  expect_offered_and_cleaned((root_ / "home/tmp").string(), root_ / "home/tmp", "the home's tmp unbound");
}

}  // namespace
}  // namespace ondra::storage
