// Recent files over seeded temporary folders with fake clocks and a fake opener: the walk's
// rules and budgets, the cache, the extra-folder file and the opening scope.
#include "storage/recent_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/files.hpp"

namespace ondra::storage {
namespace {

namespace fs = std::filesystem;

// A whole number of seconds (1,800,000,000), so dividing by 1000 in file() loses nothing and an
// age of exactly 30 days stays exact.
constexpr std::uint64_t kNowMs = 1'800'000'000'000ULL;
constexpr std::int64_t kDayS = 86'400;

// Each test gets its own folder tree, cache and clocks. system_ holds pointers and lambdas into
// this object, so they stay valid only while the fixture lives. A test that swaps the reader must
// keep the new one alive until its last call through system_.
class RecentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // files. The removal that follows clears what an aborted run with the same name may have left.
    root_ = fs::temp_directory_path() / ("ondra-recent-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "Documents");
    fs::create_directories(root_ / "Downloads");
    system_.reader = &platform::system_directory_reader();
    const fs::path root = root_;
    system_.known_folders = [root] {
      // Downloads comes before Documents, and the walk takes the roots in this order. The test of
      // the 200-file stop relies on it.
      return std::vector<std::string>{(root / "Downloads").string(), (root / "Documents").string()};
    };
    // The "data" folder is not created here, so the first successful save has to make it.
    system_.folders_file = root_ / "data" / "custom-scan-folders.json";
    system_.cache = &cache_;
    // Two clocks are faked. This one moves only when a test changes now_ and drives the cache's
    // age and the walk's time limit; the wall clock below is constant and is what file ages are
    // measured against.
    system_.clock = [this] { return now_; };
    system_.wall_clock_ms = [] { return kNowMs; };
    // Nothing is really opened. Each request is recorded with its mode, so a test can check both
    // what reached the opener and that a refused path did not.
    system_.opener = [this](const std::string& path, bool reveal) {
      opened_.push_back((reveal ? "reveal " : "open ") + path);
      return core::ok_status();
    };
  }
  void TearDown() override { fs::remove_all(root_); }

  // A file modified `age_s` seconds before the fake now.
  std::string file(const std::string& relative, std::int64_t age_s = 60) {
    const fs::path path = (root_ / relative).make_preferred();
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, before the time is set. A
    // stream still open could flush later and replace the chosen time with the real one.
    std::ofstream(path) << "x";
    const std::chrono::sys_seconds when{std::chrono::seconds(static_cast<std::int64_t>(kNowMs / 1000) - age_s)};
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
    return path.string();
  }
  std::vector<std::string> names(const std::vector<RecentFile>& files) {
    std::vector<std::string> listed;
    for (const RecentFile& f : files) listed.push_back(f.name);
    return listed;
  }
  // Forced by default, so a walk sees the files a test has just made. Passing false lets the cache
  // answer; a forced walk also fills that cache.
  std::vector<RecentFile> collect(RecentFilesQuery query = {}, bool forced = true) {
    return collect_recent_files(system_, query, forced);
  }

  fs::path root_;
  RecentFilesCache cache_;
  RecentFilesSystem system_;
  core::Instant now_{};
  std::vector<std::string> opened_;
};

// A null category means the file is not classified. Only the last extension counts, without regard
// to case: "backup.tar.gz" is judged by "gz" and gets none. A leading dot does not start an
// extension, and a trailing dot leaves an empty one.
TEST(RecentClassify, ExtensionsAndSkippedComponents) {
  struct Case {
    const char* path;
    const char* category;
  };
  const Case cases[] = {
      {"/a/photo.JPG", "image"},     {"/a/.env", nullptr},   {"/a/notes.", nullptr}, {"/a/backup.tar.gz", nullptr},
      {"/a/setup.zip", "installer"}, {"/a/main.rs", "code"}, {"/a/README", nullptr}, {"/a/..", nullptr},
      {"/a/song.flac", "media"}};
  for (const Case& c : cases) {
    const auto category = classify_recent_file(c.path);
    EXPECT_EQ(category ? std::string(*category) : std::string("none"), c.category ? c.category : "none") << c.path;
  }
  EXPECT_TRUE(has_skipped_component("/home/u/Documents/node_modules/x.js"));
  // The last component is checked as well as the folders above it.
  EXPECT_TRUE(has_skipped_component("/home/u/AppData"));
  EXPECT_FALSE(has_skipped_component("/home/u/appdata/x.js"));  // letter case matters
  // A trailing separator and a doubled one do not make a different path.
  EXPECT_TRUE(same_path("/home/u/Downloads/", "/home//u/Downloads"));
#ifdef _WIN32
  EXPECT_TRUE(same_path("C:\\Users\\u\\downloads", "c:/users/U/Downloads"));  // the file system ignores case
#else
  EXPECT_FALSE(same_path("/home/u/downloads", "/home/u/Downloads"));
#endif
}

// Ages decide the order: 10 s, then the default 60 s, then 120 s twice, then 30 days. The two
// equal ages fall back to the name, so same-a precedes same-b although it was written later. One
// second past 30 days drops a file, as does a fourth folder level, a skipped folder name, or a
// name starting with "." or "$".
TEST_F(RecentFiles, WalkKeepsQualifyingFilesNewestFirstAndSkipsHiddenBuildAndOldOnes) {
  file("Documents/report.pdf", 30 * kDayS);  // exactly 30 days old: listed
  file("Documents/older.pdf", 30 * kDayS + 1);
  file("Documents/a/b/c/deep.txt");  // three levels below the root
  file("Documents/a/b/c/d/too-deep.txt");
  file("Documents/node_modules/lib.js");
  file("Documents/.hidden/secret.txt");
  file("Documents/.gitignore.txt");
  file("Documents/$tmp.txt");
  file("Downloads/same-b.zip", 120);
  file("Downloads/same-a.zip", 120);
  file("Downloads/photo.JPG", 10);
  EXPECT_EQ(names(collect()),
            (std::vector<std::string>{"photo.JPG", "deep.txt", "same-a.zip", "same-b.zip", "report.pdf"}));
}

// Documents is already a root, so following the link inside Downloads would list report.pdf a
// second time.
TEST_F(RecentFiles, ALinkedFolderIsNotWalkedTwice) {
  file("Documents/report.pdf");
  fs::create_directory_symlink(root_ / "Documents", root_ / "Downloads" / "link");
  EXPECT_EQ(names(collect()), (std::vector<std::string>{"report.pdf"}));
}

// There are 61 files in all. No limit means 50, a limit of 0 is raised to 1, and 1000 returns
// everything. Text matches without regard to case and also finds folder names: "sub" hits only the
// file inside Sub. A category that no file has gives an empty list, not an error.
TEST_F(RecentFiles, QueryLimitsTextAndCategory) {
  for (int i = 0; i < 60; ++i) file("Documents/f" + std::to_string(i) + ".md", 100 + i);
  file("Documents/Sub/REPORT-x.pdf", 5);
  struct Case {
    RecentFilesQuery query;
    std::size_t count;
  };
  const Case cases[] = {
      {{}, 50},
      {{std::nullopt, std::nullopt, 0}, 1},
      {{std::nullopt, std::nullopt, 1000}, 61},
      {{"report", std::nullopt, std::nullopt}, 1},
      {{"sub", std::nullopt, std::nullopt}, 1},
      {{std::nullopt, "document", 200}, 61},
      {{std::nullopt, "archive", std::nullopt}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(collect(c.query).size(), c.count);
}

TEST_F(RecentFiles, WalkStopsAt200FilesAndTheCacheLastsSixtySeconds) {
  for (int i = 0; i < 300; ++i) file("Downloads/d" + std::to_string(i) + ".txt");
  file("Documents/never.txt");
  // The limit of 1000 is well above 200, so the count below comes from the walk itself. Downloads
  // fills it, and Documents is not reached.
  const auto first = collect({std::nullopt, std::nullopt, 1000});
  EXPECT_EQ(first.size(), 200u);
  EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const RecentFile& f) { return f.name == "never.txt"; }), 0);
  fs::remove_all(root_ / "Downloads");
  // The files are gone from disk, yet 50 come back. The cache was filled by a query with another
  // limit, so it keeps the walk's files and the limit is applied to them on each call.
  EXPECT_EQ(collect({}, false).size(), 50u);  // from the cache
  // At exactly 60 s the cache is already stale. The new walk passes over the missing Downloads
  // folder and goes on to Documents.
  now_ += std::chrono::seconds(60);
  EXPECT_EQ(collect({}, false).size(), 1u);  // walked again
}

TEST_F(RecentFiles, ExtraFoldersAreKeptWholeAndComeFirst) {
  EXPECT_EQ(add_scan_folder(system_, "   ").error(), "O caminho da pasta não pode ser vazio.");
  const std::string extra = (root_ / "Extra").string();
  // Surrounding spaces are trimmed before the path is stored, which is why the same path without
  // them is refused next as a duplicate. The folder does not have to exist beforehand.
  ASSERT_TRUE(add_scan_folder(system_, "  " + extra + "  ").ok());
  EXPECT_EQ(add_scan_folder(system_, extra).error(), "Esta pasta já está na lista de varredura.");
  // A personal folder may be added as an extra one. It then appears once among the roots, at the
  // extra folder's place and with its spelling, trailing slash included.
  ASSERT_TRUE(add_scan_folder(system_, (root_ / "Downloads").string() + "/").ok());
  EXPECT_EQ(recent_scan_roots(system_),
            (std::vector<std::string>{extra, (root_ / "Downloads").string() + "/", (root_ / "Documents").string()}));
  EXPECT_EQ(load_custom_scan_folders(system_.folders_file).size(), 2u);
  EXPECT_EQ(remove_scan_folder(system_, "/nao/listada").error(), "Pasta não encontrada na lista.");
  EXPECT_EQ(remove_scan_folder(system_, extra)->size(), 1u);
  // Valid JSON of the wrong shape reads as no extra folders instead of failing.
  std::ofstream(system_.folders_file) << R"({"not": "a list"})";
  EXPECT_TRUE(load_custom_scan_folders(system_.folders_file).empty());
}

TEST_F(RecentFiles, ListedFilesOpenAndEverythingOutsideTheScopeIsRefused) {
  const std::string report = file("Documents/report.pdf");
  const std::string hidden = file("Documents/.notes.txt");
  const std::string outside = file("Elsewhere/report.pdf");
  // This folder's path begins with the text of the Documents root, so a plain prefix comparison
  // would let it in. The scope has to match whole components.
  const std::string sibling = file("Documents-old/report.pdf");
  const std::string module = file("Documents/node_modules/x.js");
  const std::string unlisted = file("Documents/data.bin");
  // Read up to its NUL, this extra folder would name the whole temporary root.
  ASSERT_TRUE(add_scan_folder(system_, root_.string() + std::string(1, '\0') + "x").ok());
  const auto listed = collect();
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_TRUE(open_recent_file(system_, listed[0].path, false).ok());
  // The scope is wider than the list: a hidden file is not listed but may still be revealed. A
  // file without a known category, a skipped folder and the root itself are refused below.
  ASSERT_TRUE(open_recent_file(system_, hidden, true).ok());
  EXPECT_EQ(opened_, (std::vector<std::string>{"open " + report, "reveal " + hidden}));
  for (const std::string& refused : {outside, sibling, module, unlisted, (root_ / "Documents").string()})
    EXPECT_EQ(open_recent_file(system_, refused, false).error(), kOutsideScopeText) << refused;
  // A missing file inside the scope gets the system's error text, not the scope refusal. A path
  // with a NUL gets the same answer, although the part before the NUL names a real, listed file.
  EXPECT_EQ(open_recent_file(system_, (root_ / "Documents/gone.pdf").string(), false).error(),
            "invalid recent file: " + core::system_error_text(ENOENT));
  EXPECT_EQ(open_recent_file(system_, report + std::string(1, '\0') + "x", false).error(),
            "invalid recent file: " + core::system_error_text(ENOENT));
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(RecentFiles, ALinkInTheScopeToAFileOutsideItIsRefused) {
  file("Documents/report.pdf");
  const std::string outside = file("Elsewhere/report.pdf");
  const std::string escape = (root_ / "Documents" / "escape.pdf").string();
  // The link's own path lies inside Documents and has an accepted extension, so only resolving it
  // to its target shows that it leaves the scope.
  fs::create_symlink(outside, escape);
  collect();
  EXPECT_EQ(open_recent_file(system_, escape, false).error(), kOutsideScopeText);
  EXPECT_TRUE(opened_.empty());
}

// The system's listing, counting the entries each listing hands over.
class CountingReader : public platform::DirectoryReader {
 public:
  bool exists(const std::string& path) override { return system().exists(path); }
  std::optional<platform::EntryMetadata> read_metadata(const std::string& path) override {
    return system().read_metadata(path);
  }
  platform::Listing list_directory(const std::string& path, std::vector<platform::DirectoryEntry>& entries,
                                   const platform::ListingBudget& budget) override {
    const platform::Listing listing = system().list_directory(path, entries, budget);
    // This keeps the largest single listing, not a sum over folders, and is not reset, so each
    // test starts with a new reader.
    most_listed = std::max(most_listed, entries.size());
    return listing;
  }
  std::string display_text(std::string_view native) override { return system().display_text(native); }
  std::size_t most_listed = 0;

 private:
  static platform::DirectoryReader& system() { return platform::system_directory_reader(); }
};

TEST_F(RecentFiles, AHugeFolderIsReadOnlyAsFarAsTheRootsEntriesGo) {
  // These files have no category, so the 200-file stop cannot end the walk; only the entry limit
  // can. That limit belongs to each root: Downloads uses up its own and Documents is still read.
  for (int i = 0; i < 3000; ++i) file("Downloads/big/f" + std::to_string(i) + ".dat");
  file("Documents/notes.md");
  CountingReader reader;
  system_.reader = &reader;
  EXPECT_EQ(names(collect()), (std::vector<std::string>{"notes.md"}));
  // At least "big" itself was seen before it was listed, so it was listed no further than
  // the entries the walk had left. Which other entries came first is the file system's
  // listing order (hash order here, by name on Windows), so it is not counted exactly.
  EXPECT_LE(reader.most_listed, kRecentWalkEntries - 1);
  EXPECT_GE(reader.most_listed, kRecentWalkEntries - 2);
}

TEST_F(RecentFiles, AFolderThatTimeRanOutInIsReadNoFurther) {
  for (int i = 0; i < 2000; ++i) file("Downloads/f" + std::to_string(i) + ".dat");
  file("Documents/notes.md");
  CountingReader reader;
  system_.reader = &reader;
  // The assignment also yields the new time, so each call both advances the clock and reports it.
  // Time running out in Downloads must not cost Documents its turn.
  system_.clock = [this] { return now_ += std::chrono::milliseconds(400); };  // every look costs 0.4 s
  EXPECT_EQ(names(collect()), (std::vector<std::string>{"notes.md"}));
  EXPECT_LT(reader.most_listed, 2000u);
}

TEST_F(RecentFiles, ARootThatIsALinkIsWalkedAndLinksBelowItAreNot) {
  // SetUp made a real folder here, and a link cannot be created over an existing path.
  fs::remove_all(root_ / "Downloads");
  file("second-disk/Downloads/setup.zip");
  file("second-disk/Downloads/inner/photo.png");
  file("elsewhere/secret.pdf");
  fs::create_directory_symlink(root_ / "second-disk" / "Downloads", root_ / "Downloads");
  // This link lies below a root, so secret.pdf must stay out of the list, while the real subfolder
  // "inner" is still entered.
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "second-disk" / "Downloads" / "linked");
  const std::string extra = (root_ / "extra-link").string();
  file("extra-target/todo.txt");
  fs::create_directory_symlink(root_ / "extra-target", extra);
  ASSERT_TRUE(add_scan_folder(system_, extra).ok());
  std::vector<std::string> listed = names(collect());
  // All three files have the same age. Sorting leaves only the set of names to compare, whichever
  // root each came from.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"photo.png", "setup.zip", "todo.txt"}));
}

// The system's listing with every folder's subfolders handed over before its files, as a
// file system may list them.
class FoldersFirstReader : public CountingReader {
 public:
  platform::Listing list_directory(const std::string& path, std::vector<platform::DirectoryEntry>& entries,
                                   const platform::ListingBudget& budget) override {
    // Going through the counting reader keeps its count working. The budget has already cut the
    // listing by now, so only the entries that were handed over are reordered.
    const platform::Listing listing = CountingReader::list_directory(path, entries, budget);
    std::stable_partition(entries.begin(), entries.end(),
                          [](const platform::DirectoryEntry& entry) { return entry.metadata.is_directory(); });
    return listing;
  }
};

// A big old archive listed before the document saved today beside it never hides it: a
// folder's files are looked at before its subfolders are entered, at every level.
TEST_F(RecentFiles, AFoldersOwnFilesAreSeenBeforeABigSubfolderListedFirst) {
  // The archive alone can use up a root's entries, at the limit and one past it. The third case
  // puts the same pair one level down, where the rule must hold too.
  struct Case {
    const char* beside;  // the new file, beside the archive
    int old_files;       // in the archive, older than the 30 days
  };
  const Case cases[] = {
      {"Documents/today.docx", static_cast<int>(kRecentWalkEntries)},
      {"Documents/today.docx", static_cast<int>(kRecentWalkEntries) + 1},
      {"Documents/work/today.docx", static_cast<int>(kRecentWalkEntries)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.beside) + " beside " + std::to_string(c.old_files) + " old files");
    // Each round starts with an empty Documents, so files from the previous case neither count nor
    // use up entries.
    fs::remove_all(root_ / "Documents");
    const std::string folder = fs::path(c.beside).parent_path().string();
    for (int i = 0; i < c.old_files; ++i) file(folder + "/archive/old" + std::to_string(i) + ".pdf", 90 * kDayS);
    file(c.beside);
    FoldersFirstReader reader;
    // The reader lives for one round only, so the pointer is set again each time.
    system_.reader = &reader;
    EXPECT_EQ(names(collect()), (std::vector<std::string>{"today.docx"}));
  }
}

// The scope and the roots' duplicates are checked through sets of identities: with many extra
// folders every one is still a root once, however its separators are written, and a file in
// the last one opens.
TEST_F(RecentFiles, ManyExtraFoldersAreEachARootOnceAndTheLastOneOpens) {
  std::vector<std::string> folders;
  for (int i = 0; i < 3000; ++i) folders.push_back((root_ / "extra" / std::to_string(i)).string());
  folders.push_back((root_ / "extra" / "7").string() + "/");  // the same folder again
  folders.push_back((root_ / "extra").string() + "//7");      // and again
  folders.push_back((root_ / "Documents").string() + "/");    // a personal folder already
  // Saving directly goes round the duplicate check in add_scan_folder, so all 3,003 lines reach
  // the file and removing repeats is left to recent_scan_roots.
  ASSERT_TRUE(save_custom_scan_folders(system_.folders_file, folders).ok());
  const auto roots = recent_scan_roots(system_);
  EXPECT_EQ(roots.size(), 3002u);  // 3,000 extra folders, Documents (as first written), Downloads
  const std::string last = file("extra/2999/notes.md");
  EXPECT_TRUE(open_recent_file(system_, last, false).ok());
  // A "." component in the middle of the path must not put the file outside its root.
  EXPECT_TRUE(open_recent_file(system_, (root_ / "extra" / "2999" / "." / "notes.md").string(), false).ok());
  EXPECT_EQ(open_recent_file(system_, file("outside/notes.md"), false).error(), kOutsideScopeText);
}

}  // namespace
}  // namespace ondra::storage
