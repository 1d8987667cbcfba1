// The disk analyzer's commands as the page calls them, through the headless host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/child_process.hpp"
#include "core/json.hpp"

namespace {

namespace fs = std::filesystem;
using ondra::core::Json;

// Each test gets its own folder, which holds the scanned tree, the request file and the host's
// data, so nothing is read from or left in the user's profile.
class CliScan : public ::testing::Test {
 protected:
  // Clears what a crashed run with the same process id may have left, then writes 1000 + 24 = 1024
  // bytes in two files, the totals the scan test expects.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-cli-scan-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "tree" / "sub");
    std::ofstream(root_ / "tree" / "a.bin") << std::string(1000, 'a');
    std::ofstream(root_ / "tree" / "sub" / "b.bin") << std::string(24, 'b');
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the host with `requests` and answers its output lines by id, events in order.
  std::pair<std::map<int, Json>, std::vector<Json>> run(const std::vector<Json>& requests) {
    const fs::path input = root_ / "requests.jsonl";
    std::ofstream lines(input);
    for (const Json& request : requests) lines << request.dump() << "\n";
    // Closing flushes the requests to disk before the shell opens the file as the host's input.
    lines.close();
    // The script takes its paths as $1 to $3, with "sh" filling $0, so no path needs quoting
    // inside the script text. LOCALAPPDATA points into the test folder, which lets two runs within
    // one test share their data.
    auto output = ondra::core::run_hidden_with_deadline(
        ondra::core::hidden_command("/bin/sh", {"-c", "LOCALAPPDATA=\"$1\" \"$2\" < \"$3\"", "sh",
                                                (root_ / "data").string(), ONDRA_CLI_PATH, input.string()}),
        std::chrono::minutes(10), std::chrono::milliseconds(20), ondra::core::OutputCap{256 << 20});
    EXPECT_TRUE(output.ok());
    std::map<int, Json> replies;
    std::vector<Json> events;
    std::istringstream stream(output->stdout_bytes);
    for (std::string line; std::getline(stream, line);) {
      Json parsed = Json::parse(line);
      if (parsed.contains("event"))
        events.push_back(parsed);
      else
        replies[parsed["id"].get<int>()] = parsed;
    }
    return {replies, events};
  }

  fs::path root_;
};

TEST_F(CliScan, ScanAnswersTheTotalsAndTheNextRunFindsItInTheCache) {
  const std::string tree = (root_ / "tree").string();
  auto [replies, events] = run({{{"id", 1}, {"cmd", "start_disk_scan"}, {"args", {{"path", tree}}}}});
  const Json& root = replies[1]["value"];
  ASSERT_TRUE(replies[1]["ok"].get<bool>()) << replies[1];
  EXPECT_EQ(root["sizeBytes"], 1024);
  EXPECT_EQ(root["fileCount"], 2);
  // The scanned folder counts itself: "tree" and "sub" make two.
  EXPECT_EQ(root["dirCount"], 2);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "ondra://disk-scan-progress");
  EXPECT_EQ(events.back()["payload"]["currentPath"], "Varredura concluída");

  // This is a new host process, so the tree can only come from what the first run stored on disk.
  auto [later, none] = run({{{"id", 2}, {"cmd", "get_cached_disk_scan"}}});
  EXPECT_EQ(later[2]["value"]["result"], root);
  EXPECT_EQ(later[2]["value"]["isPartial"], false);
}

TEST_F(CliScan, APathThatHoldsANulIsRefusedAsMissing) {
  // Cut at the NUL, this path would name the existing "tree" folder, and both commands would act
  // on the wrong item instead of refusing.
  const std::string path = (root_ / "tree").string() + std::string(1, '\0') + "/sub";
  auto [replies, events] = run({{{"id", 1}, {"cmd", "start_disk_scan"}, {"args", {{"path", path}}}},
                                {{"id", 2}, {"cmd", "open_disk_item"}, {"args", {{"path", path}, {"reveal", true}}}}});
  EXPECT_EQ(replies[1]["value"], "O caminho informado não existe: " + path);
  EXPECT_EQ(replies[2]["value"], "O caminho não existe ou não pôde ser acessado.");
  EXPECT_TRUE(events.empty());
}

}  // namespace
