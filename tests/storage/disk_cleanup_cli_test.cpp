// Cleanup through the headless host, with every location the program reads pointed at a
// seeded temporary home: analysing finds the seeded caches and trash, cleaning one category
// frees exactly its bytes, and whatever the user did not choose (a folder a link leads to, a
// file in use, a socket, a folder TMPDIR names by mistake, a trash item that stays) is left.
// Each cleaning compares the whole seeded tree before and after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "storage/files_in_use.hpp"
#include "tree_hash.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ondra::core::Json;

// Seeds a small home, temporary folder and data folder under one root and drives the command-line
// program over them, with a new process for each run(). A cleaning therefore finds the earlier
// analysis only because it outlived the process that made it. The usual order in a test is seed,
// analyse(), tree(), clean(), changed_since(): the snapshot is taken after the analysis so that
// whatever the analysis stores is not mistaken for something the cleaning did.
class CliCleanup : public ::testing::Test {
 protected:
  // The process id keeps test programs that run at the same time apart, and the removal clears
  // what an interrupted run with the same id may have left. The sizes differ, so a sum tells which
  // files it holds: 1200 is both browser caches, 1250 adds stale.tmp, 300 is the trash.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-cli-cleanup-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    write("home/.cache/google-chrome/Default/Cache/Cache_Data/f_000001", std::string(1000, 'c'));
    write("home/.cache/mozilla/firefox/x1.default-release/cache2/entries/E1", std::string(200, 'f'));
    write("home/.local/share/Trash/files/old.txt", std::string(300, 't'));
    write("home/.local/share/Trash/info/old.txt.trashinfo", "[Trash Info]\n");
    write("home/Documents/report.pdf", "mine");
    write("temp/stale.tmp", std::string(50, 's'));
    write("local/Ondra/custom-scan-folders.json", "[]");  // the data folder
    // Sets exactly 0700 whatever the umask left, so this TMPDIR is private to its owner.
    fs::permissions(root_ / "temp", fs::perms::owner_all);
    requests_ = root_.string() + "-requests.jsonl";
    // Both strings are read anew by each run(), so a test can point the next process elsewhere by
    // assigning them.
    temp_ = (root_ / "temp").string();
    local_app_data_ = (root_ / "local").string();
  }
  void TearDown() override {
    fs::remove_all(root_);
    // The request file is a sibling of root_, so removing the root does not take it along.
    fs::remove(requests_);
  }

  // Makes missing parents and truncates a file that already exists, so writing the same path again
  // replaces its content.
  void write(const std::string& relative, const std::string& content) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << content;
  }

  // Feeds one request per line to a single process and returns its replies by id, so ids must
  // differ within one call or the later reply replaces the earlier. env -i drops the test's own
  // environment: the home, XDG, temporary and data folders are those listed here. The shell gets
  // the program as $0 and the request file as $1, both quoted so that spaces in a path do no harm,
  // and exec puts the program in the shell's place.
  std::map<int, Json> run(const std::vector<Json>& requests) {
    // Beside the seeded tree, whose whole state the tests compare.
    const fs::path input = requests_;
    std::ofstream lines(input);
    for (const Json& request : requests) lines << request.dump() << "\n";
    // Flushes the lines before the child opens the file; otherwise it could read a truncated list
    // of requests.
    lines.close();
    const std::string home = (root_ / "home").string();
    auto output = ondra::core::run_hidden_with_deadline(
        ondra::core::hidden_command("/usr/bin/env",
                                    {"-i", "PATH=/usr/bin:/bin", "HOME=" + home, "XDG_CACHE_HOME=" + home + "/.cache",
                                     "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CONFIG_HOME=" + home + "/.config",
                                     "TMPDIR=" + temp_, "LOCALAPPDATA=" + local_app_data_, "/bin/sh", "-c",
                                     "exec \"$0\" < \"$1\"", ONDRA_CLI_PATH, input.string()}),
        std::chrono::minutes(10), std::chrono::milliseconds(20), ondra::core::OutputCap{256 << 20});
    EXPECT_TRUE(output.ok());
    std::map<int, Json> replies;
    std::istringstream stream(output->stdout_bytes);
    for (std::string line; std::getline(stream, line);) {
      Json parsed = Json::parse(line);
      // Events share the output stream with the replies and are passed over, so the map holds just
      // the answers.
      if (!parsed.contains("event")) replies[parsed["id"].get<int>()] = parsed;
    }
    return replies;
  }

  // Returns a reference into the report, so the report must outlive it. Tests that use the result
  // over several statements keep the report in a local; a call on a temporary is good only within
  // its own expression.
  static const Json& category(const Json& report, const std::string& id) {
    for (const Json& category : report["categories"])
      if (category["id"] == id) return category;
    // An exception rather than an empty value, so a renamed category fails the test instead of
    // comparing as null.
    throw std::runtime_error("no category " + id);
  }

  // Gives the reply's value alone, without looking at its ok flag; clean() gives the whole reply,
  // because some cleanings are expected to be refused.
  Json analyse() { return run({{{"id", 1}, {"cmd", "analyze_disk_cleanup"}, {"args", Json::object()}}})[1]["value"]; }
  Json clean(const std::vector<std::string>& ids) {
    return run({{{"id", 1}, {"cmd", "clean_disk_categories"}, {"args", {{"categoryIds", ids}}}}})[1];
  }
  ondra::test_support::TreeState tree() const { return ondra::test_support::tree_state(root_); }
  // Paths are relative to the root, and a removed entry counts as changed, so an empty set means
  // that the tree stayed as it was.
  std::set<std::string> changed_since(const ondra::test_support::TreeState& before) const {
    return ondra::test_support::changed_entries(before, tree());
  }

  fs::path root_;
  fs::path requests_;
  std::string temp_;
  std::string local_app_data_;
};

using ondra::test_support::ChildHoldingFile;
using ondra::test_support::ListeningSocket;

// Three processes in a row: measure, clean two of the categories, measure again. The trash is not
// among the chosen ids and must keep its 300 bytes.
TEST_F(CliCleanup, AnalyseCleanAndSeeTheSpaceFreedWhileTheDataFolderStays) {
  // Task commands of one run answer in any order, so each step is a run of its own.
  std::map<int, Json> replies;
  replies[1] = run({{{"id", 1}, {"cmd", "analyze_disk_cleanup"}, {"args", Json::object()}}})[1];
  replies[2] = run(
      {{{"id", 2}, {"cmd", "clean_disk_categories"}, {"args", {{"categoryIds", {"browser-cache", "user-temp"}}}}}})[2];
  replies[3] = run({{{"id", 3}, {"cmd", "analyze_disk_cleanup"}, {"args", Json::object()}}})[3];
  ASSERT_TRUE(replies[1]["ok"].get<bool>()) << replies[1];
  const Json& before = replies[1]["value"];
  EXPECT_EQ(before["categories"].size(), 8u);
  // 1000 bytes from Chrome's Cache_Data plus 200 from Firefox's cache2.
  EXPECT_EQ(category(before, "browser-cache")["availableBytes"], 1200);
  EXPECT_EQ(category(before, "recycle-bin")["availableBytes"], 300);
  EXPECT_EQ(category(before, "recycle-bin")["itemCount"], 1);
  EXPECT_EQ(category(before, "user-temp")["unavailableReason"], nullptr);
  EXPECT_EQ(category(before, "windows-temp")["unavailableReason"], "Pasta não encontrada neste computador");

  ASSERT_TRUE(replies[2]["ok"].get<bool>()) << replies[2];
  // 1000 + 200 + 50 bytes in three files. The one directory is Firefox's cache2/entries, which
  // lies below a category folder; the category folders themselves stay, as the check on Cache_Data
  // below shows.
  EXPECT_EQ(replies[2]["value"],
            Json::parse(R"({"reclaimedBytes":1250,"deletedFiles":3,"deletedDirectories":1,"skippedItems":0})"));
  const Json& after = replies[3]["value"];
  EXPECT_EQ(category(after, "browser-cache")["availableBytes"], 0);
  EXPECT_EQ(category(after, "recycle-bin")["availableBytes"], 300);
  EXPECT_TRUE(fs::exists(root_ / "home/.cache/google-chrome/Default/Cache/Cache_Data"));
  EXPECT_TRUE(fs::exists(root_ / "home/Documents/report.pdf"));
  EXPECT_FALSE(fs::exists(root_ / "temp/stale.tmp"));
  EXPECT_TRUE(fs::exists(root_ / "local/Ondra/custom-scan-folders.json"));
}

// The link leads to a folder with the same Cache/Cache_Data path below it, so a cleaning that went
// by path alone would reach the 400 bytes of precious.
TEST_F(CliCleanup, ALinkPutAboveACategoryFolderAfterTheAnalysisIsNotFollowed) {
  write("outside/profile/Cache/Cache_Data/precious", std::string(400, 'p'));
  ASSERT_EQ(category(analyse(), "browser-cache")["availableBytes"], 1200);
  const fs::path profile = root_ / "home/.cache/google-chrome/Default";
  fs::remove_all(profile);
  fs::create_directory_symlink(root_ / "outside/profile", profile);
  // The folders the analysis measured are no longer reached as it reached them: the cleaning
  // refuses, touching nothing, until the user analyses again.
  const auto before = tree();
  const Json reply = clean({"browser-cache"});
  ASSERT_FALSE(reply["ok"].get<bool>()) << reply;
  EXPECT_NE(reply["value"].get<std::string>().find("mudou depois da varredura; revise a lista antes de remover"),
            std::string::npos)
      << reply;
  EXPECT_EQ(changed_since(before), std::set<std::string>{});
  // A new analysis does not look through the link either: Chrome's share is gone and Firefox's 200
  // bytes are left, which is what the next cleaning may remove.
  ASSERT_EQ(category(analyse(), "browser-cache")["availableBytes"], 200);
  const auto analysed = tree();
  const Json again = clean({"browser-cache"});
  ASSERT_TRUE(again["ok"].get<bool>()) << again;
  EXPECT_EQ(changed_since(analysed),
            (std::set<std::string>{"home/.cache/mozilla/firefox/x1.default-release/cache2/entries",
                                   "home/.cache/mozilla/firefox/x1.default-release/cache2/entries/E1"}));
  EXPECT_EQ(again["value"]["reclaimedBytes"], 200);
}

// Both obstacles are in place before the analysis and the snapshot, and live until the test
// returns. They are checked first, since a child that failed to open the file would make a correct
// cleaning look wrong.
TEST_F(CliCleanup, AFileInUseAndASocketInTheTemporaryFolderStayAndCountAsSkipped) {
  write("temp/logs/held.log", "in use");
  const ChildHoldingFile child(root_ / "temp/logs/held.log");
  const ListeningSocket socket(root_ / "temp/app.sock");
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(socket.listening());
  (void)analyse();
  const auto before = tree();
  const Json reply = clean({"user-temp"});
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply;
  EXPECT_EQ(changed_since(before), std::set<std::string>{"temp/stale.tmp"});
  // Skipped are held.log, the logs folder that cannot go while it holds that file, and the socket.
  // The 50 bytes are stale.tmp.
  EXPECT_EQ(reply["value"],
            Json::parse(R"({"reclaimedBytes":50,"deletedFiles":1,"deletedDirectories":0,"skippedItems":3})"));
}

// Runs through values of TMPDIR that name, or contain, something the user keeps. The refusal must
// show in the analysis, and a cleaning asked for all the same must leave the tree alone.
TEST_F(CliCleanup, ATemporaryFolderThatHoldsTheUsersFilesIsRefusedWithWhyAndNothingInItGoes) {
  struct Case {
    const char* what;
    std::string temp;
    std::string local_app_data;
    bool clean;  // /etc is only analysed: a fault there must not cost this machine its files
  };
  const std::string home = (root_ / "home").string();
  const Case cases[] = {
      {"/etc", "/etc", local_app_data_, false},
      {"Documents", home + "/Documents", local_app_data_, true},
      {"the home folder", home, local_app_data_, true},
      {"a folder holding the data folder", temp_, temp_, true},
      {"a folder holding the home", root_.string(), local_app_data_, true},
  };
  // With LOCALAPPDATA set to temp_, the data folder is temp/Ondra; this gives that case a data
  // folder with something in it to lose.
  write("temp/Ondra/custom-scan-folders.json", "[]");
  for (const Case& c : cases) {
    // The table copied the original paths when it was built, so overwriting the members here does
    // not alter later cases.
    temp_ = c.temp;
    local_app_data_ = c.local_app_data;
    const Json report = analyse();
    const Json& user_temp = category(report, "user-temp");
    // Compares just the opening, which repeats the configured path; the reason after the colon may
    // differ from case to case.
    EXPECT_TRUE(user_temp["unavailableReason"].get<std::string>().starts_with("A pasta temporária " + c.temp +
                                                                              " não é limpa: "))
        << c.what << ": " << user_temp["unavailableReason"];
    EXPECT_EQ(user_temp["availableBytes"], 0) << c.what;
    if (!c.clean) continue;
    const auto before = tree();
    const Json reply = clean({"user-temp"});
    // A refused folder is not an error for the cleaning: the category has nothing to remove and
    // the counts are zero.
    EXPECT_EQ(reply["value"],
              Json::parse(R"({"reclaimedBytes":0,"deletedFiles":0,"deletedDirectories":0,"skippedItems":0})"))
        << c.what;
    EXPECT_EQ(changed_since(before), std::set<std::string>{}) << c.what;
  }
}

// Tries a link in place of files/, of info/ and of the whole Trash, each leading to Documents.
// Following any of them would offer the user's own files as rubbish.
TEST_F(CliCleanup, ATrashWhoseFoldersAreLinksIsNoBin) {
  const fs::path trash = root_ / "home/.local/share/Trash";
  struct Case {
    const char* what;
    fs::path link;  // replaced by a link to the user's Documents
  };
  const Case cases[] = {{"files/", trash / "files"}, {"info/", trash / "info"}, {"Trash", trash}};
  for (const Case& c : cases) {
    // remove_all deletes a link itself and not what it points to, so clearing the previous case's
    // trash leaves Documents whole.
    fs::remove_all(trash);
    write("home/.local/share/Trash/files/old.txt", std::string(300, 't'));
    write("home/.local/share/Trash/info/old.txt.trashinfo", "[Trash Info]\n");
    // Named like a description of a trashed file, so a cleaning that took Documents for info/
    // would have something to delete there.
    write("home/Documents/old.txt.trashinfo", "not trash");
    fs::remove_all(c.link);
    fs::create_directory_symlink(root_ / "home/Documents", c.link);
    const Json report = analyse();
    const Json& bin = category(report, "recycle-bin");
    EXPECT_EQ(bin["availableBytes"], 0) << c.what;
    EXPECT_EQ(bin["itemCount"], 0) << c.what;
    const auto before = tree();
    const Json reply = clean({"recycle-bin"});
    EXPECT_TRUE(reply["ok"].get<bool>()) << c.what << reply;
    EXPECT_EQ(changed_since(before), std::set<std::string>{}) << c.what;
  }
}

// A trash entry is removed as a whole or counted as staying. The socket keeps project in place, so
// project.trashinfo must remain for it to be restorable, while gone.txt.trashinfo describes
// nothing and goes.
TEST_F(CliCleanup, ATrashItemThatStaysKeepsItsDescriptionAndOrphanDescriptionsGo) {
  write("home/.local/share/Trash/files/project/notes.txt", std::string(20, 'n'));
  write("home/.local/share/Trash/info/project.trashinfo", "[Trash Info]\n");
  write("home/.local/share/Trash/info/gone.txt.trashinfo", "[Trash Info]\n");
  const ListeningSocket socket(root_ / "home/.local/share/Trash/files/project/app.sock");
  ASSERT_TRUE(socket.listening());
  const Json report = analyse();
  const Json& bin = category(report, "recycle-bin");
  // 300 bytes of old.txt plus 20 of notes.txt, in two top-level entries; the description without a
  // file is not counted as an item.
  EXPECT_EQ(bin["availableBytes"], 320);
  EXPECT_EQ(bin["itemCount"], 2);
  const auto before = tree();
  const Json reply = clean({"recycle-bin"});
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply;
  EXPECT_EQ(changed_since(before),
            (std::set<std::string>{
                "home/.local/share/Trash/files/old.txt", "home/.local/share/Trash/info/old.txt.trashinfo",
                "home/.local/share/Trash/info/gone.txt.trashinfo", "home/.local/share/Trash/files/project/notes.txt"}));
  // What went is counted from the bin's shrink; the item that stayed is skipped.
  EXPECT_EQ(reply["value"],
            Json::parse(R"({"reclaimedBytes":320,"deletedFiles":1,"deletedDirectories":0,"skippedItems":1})"));
}

// The bin holds 300 + 3000 + 4 = 3304 bytes, more than the analysis may walk. The figure shown is
// then partial, yet the cleaning is not held to it and removes everything.
TEST_F(CliCleanup, AHugeTrashIsMeasuredWithinTheBudgetOfEveryCategoryAndCleanedWhole) {
  for (int i = 0; i < 3000; ++i) write("home/.local/share/Trash/files/big/f" + std::to_string(i), "x");
  write("home/.local/share/Trash/files/deep/a/b/c/d/e.txt", "deep");
  const Json report = analyse();
  const Json& bin = category(report, "recycle-bin");
  EXPECT_TRUE(bin["isPartial"].get<bool>()) << bin;
  // The big files have one byte each, so this bound admits old.txt and at most 2500 further bytes.
  EXPECT_LE(bin["availableBytes"].get<std::uint64_t>(), 300u + 2500u) << bin;
  // A bin that uses up its measuring allowance must not cut short the measuring of another
  // category.
  EXPECT_FALSE(category(report, "user-temp")["isPartial"].get<bool>());
  const Json reply = clean({"recycle-bin"});
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply;
  EXPECT_EQ(reply["value"]["reclaimedBytes"], 300 + 3000 + 4) << reply;
  // The files folder itself has to survive; is_empty throws if it is missing.
  EXPECT_TRUE(fs::is_empty(root_ / "home/.local/share/Trash/files"));
}

// The extra folder is added by one process and read back by another, which proves that it was
// stored. The four requests of the second run do not depend on one another, so their order of
// completion does not matter.
TEST_F(CliCleanup, RecentFilesComeFromTheSeededHomeAndExtraFoldersSurviveARestart) {
  write("extra/notes.md", "n");
  write("outside/secret.txt", "s");
  const std::string extra = (root_ / "extra").string();
  auto first = run({{{"id", 1}, {"cmd", "add_custom_scan_folder"}, {"args", {{"path", extra}}}}});
  ASSERT_TRUE(first[1]["ok"].get<bool>()) << first[1];
  auto replies =
      run({{{"id", 1}, {"cmd", "get_custom_scan_folders"}, {"args", Json::object()}},
           {{"id", 2}, {"cmd", "list_recent_files"}, {"args", {{"query", {{"category", "document"}}}}}},
           {{"id", 3}, {"cmd", "open_recent_file"}, {"args", {{"path", (root_ / "outside/secret.txt").string()}}}},
           {{"id", 4}, {"cmd", "list_recent_files"}, {"args", {{"query", {{"limit", "many"}}}}}}});
  EXPECT_EQ(replies[1]["value"], Json::array({extra}));
  std::vector<std::string> names;
  for (const Json& file : replies[2]["value"]) names.push_back(file["name"]);
  // Sorted because the order of the list is not under test here, just which files are in it.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.md", "report.pdf"}));
  // In a failed reply the value is the error text. outside/ is neither in the seeded home nor an
  // added folder.
  EXPECT_EQ(replies[3]["value"], "path is outside the recent-file scope");
  EXPECT_FALSE(replies[4]["ok"].get<bool>());
}

}  // namespace
