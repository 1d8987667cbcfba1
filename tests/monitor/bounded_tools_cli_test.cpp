// The headless host with nvidia-smi stand-ins: one that prints far past its page's cap, and
// ones planted in the current folder and in a relative element of PATH, which never run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/child_process.hpp"
#include "core/json.hpp"

namespace ondra::monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own folder tree: work is the host's current folder, bin an absolute PATH
// entry, and home takes the host's data.
class BoundedToolsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-bounded-cli-" + std::to_string(::getpid()));
    // Process ids are reused, so a run that ended early may have left this folder behind.
    fs::remove_all(root_);
    for (const char* folder : {"work/planted", "bin", "home"}) fs::create_directories(root_ / folder);
  }
  void TearDown() override { fs::remove_all(root_); }

  void tool(const fs::path& path, const std::string& body) {
    // The temporary stream closes at the end of the statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string marker(const char* name) const { return (root_ / name).string(); }

  // The host's answer to get_performance_details, run from root_/work with `search_path`.
  core::Json performance_details(const std::string& search_path) {
    const fs::path input = root_ / "requests.jsonl";
    std::ofstream(input) << R"({"id":1,"cmd":"get_performance_details"})"
                         << "\n";
    const std::string home = (root_ / "home").string();
    // env -i drops the test's own environment, so only the variables given here reach the host.
    // The shell receives the program and input paths as $0 and $1, which avoids quoting them, and
    // exec puts the host in its place.
    core::HiddenCommand command = core::hidden_command(
        "/usr/bin/env", {"-i", "PATH=" + search_path, "HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share",
                         "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache", "/bin/sh", "-c",
                         "exec \"$0\" < \"$1\"", ONDRA_CLI_PATH, input.string()});
    command.working_dir = root_ / "work";
    auto output = core::run_hidden_with_deadline(command, 10min, 20ms, core::kListOutputCap);
    // ASSERT macros cannot be used in a function that returns a value, so failures are recorded
    // here and a null reply is returned for the caller to check.
    EXPECT_TRUE(output.ok()) << (output ? "" : output.error());
    if (!output) return nullptr;
    std::istringstream lines(output->stdout_bytes);
    for (std::string line; std::getline(lines, line);) {
      // With exceptions off, a line that is not JSON gives a discarded value, which is_object()
      // rejects, so other output is skipped.
      auto parsed = core::Json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.value("id", 0) == 1) return parsed;
    }
    ADD_FAILURE() << output->stdout_bytes << output->stderr_bytes;
    return nullptr;
  }

  static std::vector<std::string> nvidia_sensors(const core::Json& reply) {
    std::vector<std::string> ids;
    const auto& sensors = reply["value"]["thermalSensors"];
    // Filtering by source keeps the real sensors of the test machine out of the result.
    for (const auto& sensor : sensors)
      if (sensor.value("source", "") == "nvidia-smi") ids.push_back(sensor.value("id", ""));
    return ids;
  }

  fs::path root_;
};

TEST_F(BoundedToolsCli, AToolPrinting256MiBIsAnsweredFromItsCappedBeginning) {
  // The first row is valid by itself, then 268435456 bytes (256 * 1024 * 1024) of x follow. If the
  // kept beginning were parsed, that row would yield a sensor.
  tool(root_ / "bin" / "nvidia-smi",
       "echo '0, GeForce, 47'\n/usr/bin/head -c 268435456 /dev/zero | /usr/bin/tr '\\0' x\necho\n");
  const auto reply = performance_details((root_ / "bin").string() + ":/usr/bin:/bin");
  ASSERT_TRUE(reply.is_object() && reply.value("ok", false)) << reply.dump();
  EXPECT_TRUE(nvidia_sensors(reply).empty());  // cut at its cap, so not read
}

TEST_F(BoundedToolsCli, NoToolStartsFromTheCurrentFolderOrARelativeElementOfPath) {
  tool(root_ / "work" / "nvidia-smi", "echo cwd >> '" + marker("ran") + "'\necho '0, Planted, 99'\n");
  tool(root_ / "work" / "planted" / "nvidia-smi", "echo relative >> '" + marker("ran") + "'\necho '0, Planted, 99'\n");
  // Empty PATH elements, here the leading one and the one between the double colons, traditionally
  // mean the current folder, so they are tried along with "planted" and ".".
  auto reply = performance_details(":planted:.:" + (root_ / "bin").string() + "::/usr/bin:/bin");
  ASSERT_TRUE(reply.is_object() && reply.value("ok", false)) << reply.dump();
  EXPECT_FALSE(fs::exists(marker("ran")));

  // The same tool in an absolute folder of PATH is the one that runs.
  tool(root_ / "bin" / "nvidia-smi", "echo absolute >> '" + marker("ran") + "'\necho '0, GeForce, 47'\n");
  reply = performance_details(":planted:" + (root_ / "bin").string() + ":/usr/bin:/bin");
  EXPECT_EQ(nvidia_sensors(reply), std::vector<std::string>{"gpu-0"});
  std::ifstream ran(marker("ran"));
  // Scripts append to the marker, so this exact text shows one run of the absolute tool and none
  // of the planted ones.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ran), {}), "absolute\n");
}

}  // namespace
}  // namespace ondra::monitor
