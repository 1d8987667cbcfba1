// Cleanup through the headless host, with every location the program reads pointed at a
// seeded temporary home: analysing finds the seeded caches and trash, cleaning one category
// frees exactly its bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/child_process.hpp"
#include "core/json.hpp"

namespace {

namespace fs = std::filesystem;
using ondra::core::Json;

class CliCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-cli-cleanup-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    write("home/.cache/google-chrome/Default/Cache/Cache_Data/f_000001", std::string(1000, 'c'));
    write("home/.cache/mozilla/firefox/x1.default-release/cache2/entries/E1", std::string(200, 'f'));
    write("home/.local/share/Trash/files/old.txt", std::string(300, 't'));
    write("home/.local/share/Trash/info/old.txt.trashinfo", "[Trash Info]\n");
    write("home/Documents/report.pdf", "mine");
    write("temp/stale.tmp", std::string(50, 's'));
    write("temp/Ondra/custom-scan-folders.json", "[]");  // the data folder inside the temporary one
    fs::permissions(root_ / "temp", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& relative, const std::string& content) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << content;
  }

  std::map<int, Json> run(const std::vector<Json>& requests) {
    const fs::path input = root_ / "requests.jsonl";
    std::ofstream lines(input);
    for (const Json& request : requests) lines << request.dump() << "\n";
    lines.close();
    const std::string home = (root_ / "home").string();
    auto output = ondra::core::run_hidden(ondra::core::hidden_command(
        "/usr/bin/env", {"-i", "PATH=/usr/bin:/bin", "HOME=" + home, "XDG_CACHE_HOME=" + home + "/.cache",
                         "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CONFIG_HOME=" + home + "/.config",
                         "TMPDIR=" + (root_ / "temp").string(), "LOCALAPPDATA=" + (root_ / "temp").string(), "/bin/sh",
                         "-c", "exec \"$0\" < \"$1\"", ONDRA_CLI_PATH, input.string()}));
    EXPECT_TRUE(output.ok());
    std::map<int, Json> replies;
    std::istringstream stream(output->stdout_bytes);
    for (std::string line; std::getline(stream, line);) {
      Json parsed = Json::parse(line);
      if (!parsed.contains("event")) replies[parsed["id"].get<int>()] = parsed;
    }
    return replies;
  }

  static const Json& category(const Json& report, const std::string& id) {
    for (const Json& category : report["categories"])
      if (category["id"] == id) return category;
    throw std::runtime_error("no category " + id);
  }

  fs::path root_;
};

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
  EXPECT_EQ(category(before, "browser-cache")["availableBytes"], 1200);
  EXPECT_EQ(category(before, "recycle-bin")["availableBytes"], 300);
  EXPECT_EQ(category(before, "recycle-bin")["itemCount"], 1);
  EXPECT_EQ(category(before, "user-temp")["unavailableReason"], nullptr);
  EXPECT_EQ(category(before, "windows-temp")["unavailableReason"], "Pasta não encontrada neste computador");

  ASSERT_TRUE(replies[2]["ok"].get<bool>()) << replies[2];
  EXPECT_EQ(replies[2]["value"],
            Json::parse(R"({"reclaimedBytes":1250,"deletedFiles":3,"deletedDirectories":1,"skippedItems":1})"));
  const Json& after = replies[3]["value"];
  EXPECT_EQ(category(after, "browser-cache")["availableBytes"], 0);
  EXPECT_EQ(category(after, "recycle-bin")["availableBytes"], 300);
  EXPECT_TRUE(fs::exists(root_ / "home/.cache/google-chrome/Default/Cache/Cache_Data"));
  EXPECT_TRUE(fs::exists(root_ / "home/Documents/report.pdf"));
  EXPECT_FALSE(fs::exists(root_ / "temp/stale.tmp"));
  EXPECT_TRUE(fs::exists(root_ / "temp/Ondra/custom-scan-folders.json"));
}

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
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.md", "report.pdf"}));
  EXPECT_EQ(replies[3]["value"], "path is outside the recent-file scope");
  EXPECT_FALSE(replies[4]["ok"].get<bool>());
}

}  // namespace
