// Every file of the data folder, read and saved by the program's own reader and writer while
// something is planted in its place or in its temporary sibling's: a link to a document of
// the user's, a FIFO, another user's file. Each save must end (a FIFO never blocks it), never
// write through the link, and leave a regular file private to the user; the folder itself,
// when it is a link or another user's, is never written into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/kill_during_saves.hpp"
#include "platform/window_state.hpp"
#include "shell/audit_log.hpp"
#include "shell/tray_preferences.hpp"
#include "storage/disk_cleanup.hpp"
#include "storage/disk_tree.hpp"
#include "storage/recent_files.hpp"
#include "test_environment.hpp"
#include "tree_hash.hpp"
#include "usage/preferences.hpp"
#include "usage/quota_history.hpp"
#include "usage/records.hpp"
#include "usage/store.hpp"

namespace ondra {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;
// A bound on a hang, far above any save's time: never a measure of speed.
constexpr auto kHangBound = std::chrono::seconds(30);

std::optional<std::string> failure_of(const core::Status& status) {
  return status ? std::nullopt : std::optional<std::string>(status.error());
}

usage::ProviderUsage sampled_provider() {
  usage::ProviderUsage provider = usage::failed_provider_usage("claude");
  provider.status = "available";
  provider.sampled_at_unix_ms = 1'800'000'000'000;
  usage::QuotaWindow window;
  window.id = "five";
  window.label = "Sessão";
  window.used_percent = 42;
  provider.windows = {window};
  return provider;
}

storage::CachedDiskScan small_scan() {
  return *storage::parse_cached_disk_scan(
      R"({"result":{"id":"/r","name":"r","path":"/r","sizeBytes":5,"fileCount":1,"dirCount":1,"isDir":true,)"
      R"("modifiedAtUnixMs":null,"children":[]},"completedAtUnixMs":7,"durationMs":3})");
}

// One file of the data folder with the program's own reader and writer. A writer that only
// answers success or failure reports no text; one that answers nothing reports success.
struct DataFile {
  const char* name;
  std::function<void()> load;
  std::function<std::optional<std::string>()> save;
  bool appended = false;
  bool reports_text = true;
};

std::vector<DataFile> data_files() {
  return {
      {"tray-preferences.json", [] { (void)shell::load_minimize_on_close(); },
       [] { return failure_of(shell::save_tray_preferences(true)); }},
      {"debug-mode", [] { (void)shell::get_debug_mode(); },
       []() -> std::optional<std::string> {
         const auto set = shell::set_debug_mode(false);
         return set ? std::nullopt : std::optional<std::string>(set.error());
       }},
      {"last-disk-scan.json", [] { (void)storage::DiskScanCache(storage::disk_scan_cache_path()).load(); },
       [] { return failure_of(storage::DiskScanCache(storage::disk_scan_cache_path()).save(small_scan())); }},
      {"custom-scan-folders.json", [] { (void)storage::load_custom_scan_folders(storage::custom_scan_folders_path()); },
       [] { return failure_of(storage::save_custom_scan_folders(storage::custom_scan_folders_path(), {"/x"})); }},
      {"subscription-cache.json", [] { (void)usage::load_subscription_cache(); },
       []() -> std::optional<std::string> {
         if (usage::save_subscription_cache(usage::SubscriptionUsageReport{})) return std::nullopt;
         return "a gravação falhou";
       },
       false, false},
      {"subscription-preferences.json", [] { (void)usage::load_subscription_preferences(); },
       [] {
         return failure_of(usage::save_subscription_preferences({{"codex"}, {}}));
       }},
      {"quota-history.jsonl", [] { (void)usage::read_quota_history(); },
       []() -> std::optional<std::string> {
         // A minute later at every call, so every append keeps its point.
         static std::int64_t minute = 0;
         usage::append_quota_history({sampled_provider()}, 1'800'000'000'000 + 600'000 * ++minute);
         return std::nullopt;
       },
       true, false},
      {"cleanup-analysis.json",
       [] { (void)storage::CleanupMemory(core::app_data_dir() / storage::kCleanupAnalysisFileName).last(); },
       [] {
         return failure_of(
             storage::CleanupMemory(core::app_data_dir() / storage::kCleanupAnalysisFileName).remember({}));
       }},
      {".window-state.json", [] { (void)platform::load_window_geometry(platform::window_state_path(), "main"); },
       [] {
         return failure_of(platform::save_window_geometry(platform::window_state_path(), "main", {800, 600, false}));
       }},
  };
}

enum class Planted { link, fifo, foreign_file, folder };
enum class Place { temporary_sibling, the_file_itself };

const char* text_of(Planted kind) {
  switch (kind) {
    case Planted::link:
      return "a link to a document";
    case Planted::fifo:
      return "a FIFO";
    case Planted::foreign_file:
      return "another user's file";
    case Planted::folder:
      return "a folder with a file in it";
  }
  return "";
}

struct stat own_state(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) info.st_mode = 0;
  return info;
}

bool is_regular_private_file_of_ours(const fs::path& path) {
  const struct stat info = own_state(path);
  return S_ISREG(info.st_mode) && (info.st_mode & 0777) == 0600 && info.st_uid == ::geteuid();
}

// Runs `work` on a thread and tells whether it ended within the bound. A thread held by a
// FIFO is let go afterwards (the FIFO opened at both ends), so the test can end either way.
bool ends_within_bound(const std::function<void()>& work, const std::vector<fs::path>& fifos) {
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  const bool ended = done.wait_for(kHangBound) == std::future_status::ready;
  std::vector<int> opened;
  if (!ended)
    for (const fs::path& fifo : fifos) opened.push_back(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
  runner.join();
  for (int fd : opened)
    if (fd >= 0) ::close(fd);
  return ended;
}

class PlantedDataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-planted-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "outside");
    std::ofstream(document()) << "the user's own document, never to be written by the program";
    local_.emplace("LOCALAPPDATA", (root_ / "local").string());
  }
  void TearDown() override {
    local_.reset();
    fs::remove_all(root_);
  }

  fs::path document() const { return root_ / "outside" / "report.txt"; }
  fs::path data() const { return core::app_data_dir(); }
  bool may_plant(Planted kind) const { return kind != Planted::foreign_file || ::geteuid() == 0; }

  void fresh_data_folder() {
    fs::remove_all(root_ / "local");
    ASSERT_TRUE(core::create_folders(data()).ok());
  }

  void plant(Planted kind, const fs::path& at) {
    switch (kind) {
      case Planted::link:
        fs::create_symlink(document(), at);
        break;
      case Planted::fifo:
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        break;
      case Planted::foreign_file:
        std::ofstream(at) << "someone else's";
        ASSERT_EQ(::chown(at.c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(::chmod(at.c_str(), 0644), 0);
        break;
      case Planted::folder:
        fs::create_directories(at);
        std::ofstream(at / "left.txt") << "left there";
        break;
    }
  }

  // The planted thing as it was put there: a link to the document, a FIFO, the other user's.
  bool is_as_planted(Planted kind, const fs::path& at) {
    const struct stat info = own_state(at);
    switch (kind) {
      case Planted::link:
        return S_ISLNK(info.st_mode) && fs::read_symlink(at) == document();
      case Planted::fifo:
        return S_ISFIFO(info.st_mode);
      case Planted::foreign_file:
        return S_ISREG(info.st_mode) && info.st_uid == kOtherUser;
      case Planted::folder:
        return S_ISDIR(info.st_mode) && fs::exists(at / "left.txt");
    }
    return false;
  }

  std::vector<fs::path> set_aside_siblings(const std::string& name) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(data()))
      if (entry.path().filename().string().starts_with(name + ".posto-de-lado-")) found.push_back(entry.path());
    return found;
  }

  fs::path root_;
  std::optional<test_support::ScopedEnvironment> local_;
};

TEST_F(PlantedDataFiles, EverySaveEndsReplacesWhatWasPlantedAndNeverWritesThroughIt) {
  for (const DataFile& file : data_files())
    for (const Planted kind : {Planted::link, Planted::fifo, Planted::foreign_file, Planted::folder})
      for (const Place place : {Place::temporary_sibling, Place::the_file_itself}) {
        if (!may_plant(kind)) continue;  // another user's file takes root to make
        // A folder in the file's own place is the user's to move: the save says it cannot
        // replace it (below).
        if (kind == Planted::folder && place == Place::the_file_itself) continue;
        const bool at_itself = place == Place::the_file_itself;
        const std::string what = std::string(file.name) + ", " + text_of(kind) + " as " +
                                 (at_itself ? "the file itself" : "its temporary sibling");
        fresh_data_folder();
        const fs::path target = data() / file.name;
        const fs::path planted = at_itself ? target : fs::path(target.string() + ".tmp");
        plant(kind, planted);
        const auto outside = test_support::tree_state(root_ / "outside");

        std::optional<std::string> failure;
        const bool ended = ends_within_bound(
            [&] {
              file.load();
              failure = file.save();
            },
            {planted});
        ASSERT_TRUE(ended) << what << ": the read or the save still waits";
        EXPECT_EQ(failure, std::nullopt) << what;
        EXPECT_EQ(test_support::tree_state(root_ / "outside"), outside) << what;
        EXPECT_TRUE(is_regular_private_file_of_ours(target)) << what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + ".tmp"))) << what;
        if (kind == Planted::folder) {
          // Moved aside whole, never entered nor deleted.
          const auto aside = set_aside_siblings(std::string(file.name) + ".tmp");
          ASSERT_EQ(aside.size(), 1u) << what;
          EXPECT_TRUE(is_as_planted(kind, aside.front())) << what;
        }
        if (file.appended && at_itself) {
          // The history begins anew; what was planted is kept under a sibling name, as it was.
          const auto aside = set_aside_siblings(file.name);
          ASSERT_EQ(aside.size(), 1u) << what;
          EXPECT_TRUE(is_as_planted(kind, aside.front())) << what;
        }
        // The next save finds its own file and keeps it so.
        ASSERT_TRUE(ends_within_bound([&] { failure = file.save(); }, {})) << what;
        EXPECT_EQ(failure, std::nullopt) << what;
        EXPECT_TRUE(is_regular_private_file_of_ours(target)) << what;
      }
}

// A link planted in a data file's place is never read: the file reads as missing, so the link
// cannot turn debug mode on nor hand the cleaning a record of someone else's.
TEST_F(PlantedDataFiles, ALinkInADataFilesPlaceIsNeverRead) {
  struct Read {
    const char* name;
    const char* content;  // what the linked document says, as the program would take it
    std::function<bool()> took_it;
  };
  const Read reads[] = {
      {"debug-mode", "1", [] { return shell::get_debug_mode(); }},
      {"cleanup-analysis.json", R"({"folders":{"user-temp":[]}})",
       [] {
         return storage::CleanupMemory(core::app_data_dir() / storage::kCleanupAnalysisFileName).last().has_value();
       }},
      {"tray-preferences.json", R"({"minimizeOnClose":true})", [] { return shell::load_minimize_on_close(); }},
  };
  for (const Read& read : reads) {
    fresh_data_folder();
    std::ofstream(document()) << read.content;
    std::ofstream(data() / read.name) << read.content;
    ASSERT_TRUE(read.took_it()) << read.name << ": the program's own file is not read as the link would be";
    fs::remove(data() / read.name);
    fs::create_symlink(document(), data() / read.name);
    EXPECT_FALSE(read.took_it()) << read.name;
  }
}

// A folder at the file's own name cannot be replaced: the save says so and the folder stays.
TEST_F(PlantedDataFiles, AFolderInAFilesPlaceFailsTheSaveWithItsTextAndStays) {
  for (const DataFile& file : data_files()) {
    if (!file.reports_text) continue;
    fresh_data_folder();
    plant(Planted::folder, data() / file.name);
    const auto inside = test_support::tree_state(data() / file.name);
    std::optional<std::string> failure;
    ASSERT_TRUE(ends_within_bound([&] { failure = file.save(); }, {})) << file.name;
    EXPECT_TRUE(failure.has_value()) << file.name;
    EXPECT_EQ(test_support::tree_state(data() / file.name), inside) << file.name;
    // The scan cache alone keeps its temporary file after a failed rename, for the next save.
    if (std::string_view(file.name) != "last-disk-scan.json") {
      EXPECT_FALSE(fs::exists(fs::symlink_status(data() / (std::string(file.name) + ".tmp")))) << file.name;
    }
  }
}

TEST_F(PlantedDataFiles, AFolderThatIsALinkOrAnotherUsersIsNeverWrittenInto) {
  enum class Folder { link_elsewhere, other_users };
  for (const Folder folder : {Folder::link_elsewhere, Folder::other_users}) {
    if (folder == Folder::other_users && ::geteuid() != 0) continue;  // chown takes root
    for (const DataFile& file : data_files()) {
      const bool link = folder == Folder::link_elsewhere;
      const std::string what = std::string(file.name) + (link ? ", the folder a link" : ", another user's folder");
      fs::remove_all(root_ / "local");
      fs::create_directories(data().parent_path());
      if (link) {
        fs::create_directory_symlink(root_ / "outside", data());
      } else {
        fs::create_directories(data());
        std::ofstream(data() / file.name) << "kept";
        ASSERT_EQ(::chown(data().c_str(), kOtherUser, kOtherUser), 0);
      }
      const auto outside = test_support::tree_state(root_ / "outside");
      const auto inside = test_support::tree_state(data());
      std::optional<std::string> failure;
      ASSERT_TRUE(ends_within_bound([&] { failure = file.save(); }, {})) << what;
      EXPECT_EQ(test_support::tree_state(root_ / "outside"), outside) << what;
      EXPECT_EQ(test_support::tree_state(data()), inside) << what;
      if (!file.reports_text) continue;
      const std::string clear = link ? core::data_folder_is_link_text(data()) : core::data_folder_not_ours_text(data());
      ASSERT_TRUE(failure.has_value()) << what;
      EXPECT_NE(failure->find(clear), std::string::npos) << what << ": " << *failure;
    }
  }
}

TEST_F(PlantedDataFiles, AFolderOfTheUsersOpenToOthersIsMadePrivate) {
  for (const DataFile& file : data_files()) {
    fresh_data_folder();
    ASSERT_EQ(::chmod(data().c_str(), 0755), 0);
    EXPECT_EQ(file.save(), std::nullopt) << file.name;
    EXPECT_EQ(own_state(data()).st_mode & 0777, 0700u) << file.name;
    EXPECT_TRUE(is_regular_private_file_of_ours(data() / file.name)) << file.name;
  }
}

// A save killed at any moment, then something planted in the temporary sibling the kill may
// have left: the next save still ends with the old or the new file, regular and private.
TEST_F(PlantedDataFiles, AfterAKilledSaveAPlantedTemporaryIsTakenAwayUnfollowed) {
  for (const DataFile& file : data_files()) {
    if (file.appended) continue;  // appended line by line: there is no temporary sibling to plant in
    fresh_data_folder();
    const fs::path target = data() / file.name;
    const fs::path temporary = target.string() + ".tmp";
    ASSERT_EQ(file.save(), std::nullopt) << file.name;
    test_support::kill_during_saves(
        8, [&](unsigned) { (void)file.save(); },
        [&](int round) {
          fs::remove(temporary);
          plant(round % 2 == 0 ? Planted::link : Planted::fifo, temporary);
          const auto outside = test_support::tree_state(root_ / "outside");
          std::optional<std::string> failure;
          ASSERT_TRUE(ends_within_bound([&] { failure = file.save(); }, {temporary})) << file.name;
          EXPECT_EQ(failure, std::nullopt) << file.name << " round " << round;
          EXPECT_EQ(test_support::tree_state(root_ / "outside"), outside) << file.name << " round " << round;
          EXPECT_TRUE(is_regular_private_file_of_ours(target)) << file.name << " round " << round;
        });
  }
}

}  // namespace
}  // namespace ondra
