/*
 * Exercises saving, appending, reading and choosing the data folder against real files in a
 * scratch folder. Tests write through one function and read back through another, then look at the
 * folder itself for what a returned result does not show: permission bits, a leftover .tmp
 * sibling, a set-aside name. The checks that need permission bits, FIFOs, links or a killed
 * process are built only outside Windows. The thread and kill tests accept whichever complete
 * content they find, since the order of saves and the moment of a kill are not fixed, but no part
 * or mix of contents.
 */
#include "core/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_environment.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "core/kill_during_saves.hpp"
#endif

namespace ondra::core {
namespace {

namespace fs = std::filesystem;

// Gives each test a scratch folder named after it, so two different tests running at once in
// separate processes do not touch each other's files.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / path_from_utf8(std::string("ondra-files-") +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run stopped before TearDown leaves its folder behind; clearing it first keeps old files
    // from satisfying or spoiling a check.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(FilesTest, EverySaveReplacesTheFileWhole) {
  const fs::path file = root_ / "state.json";
  // The lengths go 5, 14, 1: a save that wrote over the old bytes without truncating would leave
  // "3econd, longer" in the last round.
  for (std::string_view content : {"first", "second, longer", "3"}) {
    ASSERT_TRUE(write_file_atomic(file, content).ok()) << content;
    EXPECT_EQ(read_file(file).value(), content);
  }
  EXPECT_FALSE(fs::exists(root_ / "state.json.tmp"));
}

TEST_F(FilesTest, SavesOfOneFileFromSeveralThreadsNeverMix) {
  const fs::path file = root_ / "shared.json";
  std::vector<std::string> contents;
  // Each content is one repeated letter with its own length (131072, 132072, 133072 and 134072
  // bytes), so a truncated file, a mix of letters or a long file with a foreign tail equals none
  // of the four.
  for (char letter : {'p', 'q', 'r', 's'}) contents.emplace_back(128 * 1024 + (letter - 'p') * 1000, letter);
  // The file must exist before the reader starts, because a failed read counts as a mixed one.
  ASSERT_TRUE(write_file_atomic(file, contents[0]).ok());
  auto whole = [&](const Result<std::string>& text) {
    return text && std::find(contents.begin(), contents.end(), *text) != contents.end();
  };
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, failed{0};
#ifndef _WIN32
  // Reads all along. On Windows a file held open cannot be replaced at all, so a reader there
  // would only make saves fail; the saves' own checks remain.
  std::thread reader([&] {
    while (!done)
      if (!whole(read_file(file))) ++mixed;
  });
#endif
  std::vector<std::thread> writers;
  for (const std::string& content : contents)
    writers.emplace_back([&] {
      // Four writers with 15 saves each make 60 saves competing for the same target and the same
      // final name.
      for (int n = 0; n < 15; ++n)
        if (!write_file_atomic(file, content)) ++failed;
    });
  for (auto& writer : writers) writer.join();
  // Set only after the writers are joined, so the reader covers all their saves; without it the
  // reader loop would not end and its join would hang.
  done = true;
#ifndef _WIN32
  reader.join();
#endif
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(mixed, 0);
  // Which writer finishes last is not fixed, so any one of the four contents is right.
  EXPECT_TRUE(whole(read_file(file)));
  EXPECT_FALSE(fs::exists(root_ / "shared.json.tmp"));
}

TEST_F(FilesTest, UnicodeNamesSurviveTheTripThroughPaths) {
  const std::string name = "ação ☃ 日本";
  const fs::path folder = root_ / path_from_utf8(name);
  ASSERT_TRUE(create_folders(folder).ok());
  ASSERT_TRUE(write_file(folder / path_from_utf8("relatório.txt"), "x").ok());
  EXPECT_EQ(path_to_utf8(folder.filename()), name);
  // The listing returns the name as the file system holds it, so this checks the stored name and
  // not just the path object built above.
  EXPECT_EQ(path_to_utf8(fs::directory_iterator(folder)->path().filename()), "relatório.txt");
}

TEST_F(FilesTest, LinesAreReadThroughABoundedBufferAndATailFromItsFirstWholeLine) {
  const fs::path file = root_ / "log.jsonl";
  {
    std::ofstream out(file, std::ios::binary);
    // The tail after the 40 MiB line is "second\nlast", 6 + 1 + 4 = 11 bytes, with a line feed
    // just before it. The tail cases below depend on that count, so changing this text means
    // changing them too.
    out << "first\r\n" << std::string(40 * 1024 * 1024, 'x') << "\nsecond\nlast";
  }
  struct Case {
    const char* what;
    LineRules rules;
    std::vector<std::string> lines;
    bool from_start;
  };
  // With a cap of 5, "first\r" counts 6 bytes and is cut, as is "second", while "last" fits.
  // Reading only 10 bytes takes the 7 of "first\r\n" and three x. A tail of 11 bytes starts
  // exactly at "second"; one of 10 starts at "econd", so that partial line is skipped and only
  // "last" remains.
  const Case cases[] = {
      {"a huge line is dropped", {1024 * 1024}, {"first", "<cut>", "second", "last"}, true},
      {"a line past the cap, also by its carriage return", {5}, {"<cut>", "<cut>", "<cut>", "last"}, true},
      {"only the first bytes", {1024 * 1024, 10}, {"first", "xxx"}, true},
      {"a tail that begins a line",
       {1024 * 1024, std::numeric_limits<std::uint64_t>::max(), 11},
       {"second", "last"},
       false},
      {"a tail that begins inside one", {1024 * 1024, std::numeric_limits<std::uint64_t>::max(), 10}, {"last"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    const auto read = read_lines(file, c.rules, [&](std::string_view line, bool cut) {
      // A marker stands in for a cut line, so one list comparison checks the texts, the order and
      // which lines were dropped.
      lines.push_back(cut ? "<cut>" : std::string(line));
      return true;
    });
    ASSERT_TRUE(read.ok()) << c.what;
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_EQ(read->from_start, c.from_start) << c.what;
    // The file ends in "last" without a line feed, and the 10-byte read stops among the x, so no
    // case ends on one.
    EXPECT_FALSE(read->ends_with_line_feed) << c.what;
  }
  EXPECT_FALSE(read_lines(root_, {16}, [](std::string_view, bool) { return true; }).ok());
}

TEST_F(FilesTest, AMissingFileIsAnError) { EXPECT_FALSE(read_file(root_ / "missing").ok()); }

#ifndef _WIN32
// Answers only the permission bits. When stat fails it answers 07777, which the 0777 mask can
// never produce, so a missing file fails the comparison instead of matching by chance.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 07777;
}

TEST_F(FilesTest, FoldersAndFilesArePrivateToTheUser) {
  const fs::path folder = root_ / "Ondra" / "sub";
  ASSERT_TRUE(create_folders(folder).ok());
  // The parent is checked as well as the leaf: one call created both, and a private leaf alone
  // would leave the parent open.
  EXPECT_EQ(mode_of(root_ / "Ondra"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  ASSERT_TRUE(write_file(folder / "plain", "x").ok());
  ASSERT_TRUE(write_file_atomic(folder / "whole", "x").ok());
  ASSERT_TRUE(append_file(folder / "appended", "x").ok());
  EXPECT_EQ(mode_of(folder / "plain"), 0600u);
  EXPECT_EQ(mode_of(folder / "whole"), 0600u);
  EXPECT_EQ(mode_of(folder / "appended"), 0600u);

  // Files left by a build that made them readable by others: a save or an append makes them
  // private, and a stale temporary sibling is not what gets renamed into place.
  for (const char* name : {"whole", "whole.tmp", "appended"}) ::chmod((folder / name).c_str(), 0644);
  ASSERT_TRUE(write_file_atomic(folder / "whole", "y").ok());
  ASSERT_TRUE(append_file(folder / "appended", "y").ok());
  EXPECT_EQ(mode_of(folder / "whole"), 0600u);
  EXPECT_EQ(mode_of(folder / "appended"), 0600u);
  // The old "x" is still there, so the append tightened the existing file's mode and did not start
  // a new one.
  EXPECT_EQ(read_file(folder / "appended").value(), "xy");
  EXPECT_FALSE(fs::exists(folder / "whole.tmp"));
}

TEST_F(FilesTest, AFailedSaveKeepsTheOldFileAndLeavesNoTemporaryOne) {
  const fs::path taken = root_ / "taken";  // a folder with content cannot be replaced by a file
  fs::create_directories(taken / "inside");
  EXPECT_FALSE(write_file_atomic(taken, "new").ok());
  // The inner folder shows the target was left as it was, not emptied before the replacement
  // failed.
  EXPECT_TRUE(fs::is_directory(taken / "inside"));
  EXPECT_FALSE(fs::exists(root_ / "taken.tmp"));
}

TEST_F(FilesTest, AKillDuringASaveLeavesTheOldOrTheNewFileWhole) {
  const fs::path folder = test_support::kill_test_folder("ondra-files-kill");
  fs::remove_all(folder);
  ASSERT_TRUE(create_folders(folder).ok());
  const fs::path file = folder / "state.json";
  // Large enough that the kills also fall inside the writing itself.
  const std::string first(256 * 1024, 'a'), second(96 * 1024, 'b');
  // Every round needs a complete file to fall back on, even when the child dies before its first
  // save is done.
  ASSERT_TRUE(write_file_atomic(file, first).ok());
  int seen_second = 0;
  // Each child starts again at n = 0, so its first save writes the b content and the next the a
  // content. The two differ in letter and in size (262144 and 98304 bytes), so a partial write
  // matches neither.
  test_support::kill_during_saves(
      120, [&](unsigned n) { (void)write_file_atomic(file, n % 2 == 0 ? second : first); },
      [&](int round) {
        const auto text = read_file(file);
        ASSERT_TRUE(text.ok()) << "round " << round;
        ASSERT_TRUE(*text == first || *text == second) << "round " << round << ": " << text->size() << " bytes";
        seen_second += *text == second;
      });
  EXPECT_GT(seen_second, 0);  // the kills did not all land before the first save ended
  // A killed child can leave its temporary file behind. The next save must still succeed, and no
  // such file may remain afterwards.
  ASSERT_TRUE(write_file_atomic(file, "after").ok());
  EXPECT_EQ(read_file(file).value(), "after");
  EXPECT_FALSE(fs::exists(folder / "state.json.tmp"));
  EXPECT_EQ(mode_of(file), 0600u);
  fs::remove_all(folder);
}

// What the reader meets in a file's place: it refuses at once whatever is not a regular
// file, and a data file's reader does not follow a link.
TEST_F(FilesTest, TheReaderRefusesWhatIsNotARegularFileWithoutBlocking) {
  ASSERT_TRUE(write_file(root_ / "regular", "text").ok());
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test here.
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink(root_ / "regular", root_ / "link");
  fs::create_symlink(root_ / "fifo", root_ / "link-to-fifo");
  fs::create_symlink("/dev/zero", root_ / "link-to-device");
  fs::create_directories(root_ / "folder");
  struct Case {
    const char* name;
    std::optional<std::string> read, read_as_data;
  };
  // The second column is read_file, the third read_data_file. They differ only for the link to a
  // regular file: the first follows it, the second refuses it. A link to a FIFO or a device fails
  // in both, because what counts is what the link leads to.
  const Case cases[] = {{"regular", "text", "text"}, {"fifo", {}, {}},           {"link", "text", {}},
                        {"link-to-fifo", {}, {}},    {"link-to-device", {}, {}}, {"folder", {}, {}}};
  for (const Case& c : cases) {
    const auto read = read_file(root_ / c.name);
    const auto as_data = read_data_file(root_ / c.name);
    EXPECT_EQ(read ? std::optional<std::string>(*read) : std::nullopt, c.read) << c.name;
    EXPECT_EQ(as_data ? std::optional<std::string>(*as_data) : std::nullopt, c.read_as_data) << c.name;
  }
  EXPECT_EQ(read_file(root_ / "fifo").error(), kNotARegularFileText);
}

TEST_F(FilesTest, TheReaderCapsTheSize) {
  ASSERT_TRUE(write_file(root_ / "file", std::string(1000, 'x')).ok());
  // The cap is inclusive: 1000 bytes pass a cap of 1000 and fail one of 999.
  EXPECT_TRUE(read_file(root_ / "file", {1000, true, nullptr}).ok());
  EXPECT_EQ(read_file(root_ / "file", {999, true, nullptr}).error(), kFileTooLargeText);
  // A kernel file reports no size: the cap holds on what is read.
  EXPECT_EQ(read_file("/proc/self/maps", {1, true, nullptr}).error(), kFileTooLargeText);
}

// The append writes only into a regular file of the user's own with one name; anything else
// is set aside as it was, and the file begins anew.
TEST_F(FilesTest, AnAppendSetsAsideWhatIsNotOurOwnFile) {
  // The link and the hard link both lead here, so an append that wrote through either would change
  // this file's text.
  const fs::path outside = root_ / "outside.txt";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"a link", [&](const fs::path& at) { fs::create_symlink(outside, at); }},
      {"a second name of another file", [&](const fs::path& at) { fs::create_hard_link(outside, at); }},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& at) { fs::create_directories(at / "inside"); }},
  };
  for (const Case& c : cases) {
    const fs::path folder = root_ / "data";
    // Starting from an empty folder keeps the set-aside file of the previous case out of the count
    // of names below.
    fs::remove_all(folder);
    ASSERT_TRUE(create_folders(folder).ok());
    ASSERT_TRUE(write_file(outside, "outside").ok());
    c.plant(folder / "history.jsonl");
    ASSERT_TRUE(append_file(folder / "history.jsonl", "line\n").ok()) << c.what;
    EXPECT_EQ(read_file(outside).value(), "outside") << c.what;
    EXPECT_EQ(read_data_file(folder / "history.jsonl").value(), "line\n") << c.what;
    EXPECT_EQ(mode_of(folder / "history.jsonl"), 0600u) << c.what;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Exactly two names: the new history file and the planted thing under its set-aside name.
    ASSERT_EQ(names.size(), 2u) << c.what;
    // Directory order is unspecified. A name sorts before any longer name that begins with it, so
    // the set-aside one comes second.
    std::sort(names.begin(), names.end());
    EXPECT_TRUE(names[1].starts_with("history.jsonl.posto-de-lado-")) << c.what << ": " << names[1];
  }
}

using test_support::ScopedEnvironment;

TEST_F(FilesTest, WithoutAnyHomeTheDataFolderIsNotAFolderOthersShare) {
  // With all three variables unset, the folder has to come from somewhere else, and the shared
  // temporary folder is not acceptable.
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
  // A relative XDG_DATA_HOME is passed over as if it were unset, so the answer falls through to
  // HOME.
  ScopedEnvironment relative_xdg("XDG_DATA_HOME", "relative");
  EXPECT_EQ(app_data_dir(), fs::path("/h/.local/share/Ondra"));
}

// Every reader, whatever it asks, reads a file of the data folder as the save writes it: never
// through a link put in its place. Elsewhere a link is followed when asked.
TEST_F(FilesTest, AFileOfTheDataFolderIsNeverReadThroughALink) {
  // Puts the data folder inside the scratch folder, so the links planted below never touch the
  // user's real one.
  ScopedEnvironment local("LOCALAPPDATA", (root_ / "local").string());
  ASSERT_TRUE(create_folders(app_data_dir() / "deeper").ok());
  // Two bytes fit every size cap, line cap and tail used below, so a refusal can only come from
  // the link.
  std::ofstream(root_ / "document.txt") << "1\n";
  struct Reader {
    const char* what;
    std::function<bool(const fs::path&)> reads;
  };
  const Reader readers[] = {
      {"read_file", [](const fs::path& path) { return read_file(path).ok(); }},
      {"read_file with a size cap",
       [](const fs::path& path) {
         return read_file(path, {1024, true, nullptr}).ok();
       }},
      {"read_lines", [](const fs::path& path) { return read_lines(path, {64}, [](auto, bool) { return true; }).ok(); }},
      {"read_lines of a tail",
       [](const fs::path& path) {
         return read_lines(path, {64, 1024, 8}, [](auto, bool) { return true; }).ok();
       }},
  };
  struct Place {
    fs::path link;
    bool followed;
  };
  // The third place spells the first one with an extra "." in the path, so the rule must hold for
  // the location and not just for one spelling. The last lies beside the data folder, not in it,
  // and is followed.
  const Place places[] = {{app_data_dir() / "debug-mode", false},
                          {app_data_dir() / "deeper" / "settings.json", false},
                          {app_data_dir() / "." / "debug-mode", false},
                          {root_ / "local" / "elsewhere.txt", true}};
  for (const Place& place : places) {
    // The first and third places are the same file, and create_symlink throws if the name is
    // taken. The removal takes away the link, not the document it points to.
    fs::remove(place.link);
    fs::create_symlink(root_ / "document.txt", place.link);
    for (const Reader& reader : readers)
      EXPECT_EQ(reader.reads(place.link), place.followed) << reader.what << " of " << place.link;
  }
}
#endif

}  // namespace
}  // namespace ondra::core
