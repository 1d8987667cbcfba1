#pragma once
// Puts the fake Windows tools (powershell.exe, sc.exe, winget.exe, reg.exe, wevtutil.exe) where
// the program looks for them, for the life of one test, and reads back the command lines they
// were run with; and runs the headless host in the environment they set up.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "test_environment.hpp"

namespace ondra::services::testing {

namespace fs = std::filesystem;

inline std::string fixture(const std::string& name) { return std::string(SERVICES_FIXTURES) + "/" + name; }

class FakeTools {
 public:
  // With `installed` false the tools stay absent, as on a machine without them.
  explicit FakeTools(bool installed = true) {
    static int counter = 0;
    root_ =
        fs::temp_directory_path() / ("ondra-services-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(root_);
    fs::create_directories(root_ / "state");
    fs::create_directories(root_ / "local" / "Microsoft" / "WindowsApps");
    if (installed) fs::create_symlink(fs::path(SERVICES_FAKE_TOOLS) / "winget.exe", winget_path());
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    set("PATH", installed ? std::string(SERVICES_FAKE_TOOLS) + ":" + old_path : old_path);
    set("LOCALAPPDATA", (root_ / "local").string());
    unset("ProgramFiles");
    set("FAKE_TOOL_LOG", log_path().string());
    set("FAKE_TOOL_STATE", (root_ / "state").string());
  }

  ~FakeTools() {
    for (auto& [name, value] : saved_) {
      if (value)
        ondra::test_support::set_environment(name, *value);
      else
        ondra::test_support::unset_environment(name);
    }
    fs::remove_all(root_);
  }

  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ondra::test_support::set_environment(name, value);
  }

  void unset(const std::string& name) {
    remember(name);
    ondra::test_support::unset_environment(name);
  }

  // A file of the test's own folder with `content`, for a fake's recorded output.
  std::string write(const std::string& name, const std::string& content) {
    const fs::path path = root_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Every run so far: the tool's name followed by its arguments.
  std::vector<std::vector<std::string>> runs() const {
    std::ifstream in(log_path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> current;
    std::size_t start = 0;
    for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
      if (nul == start) {
        runs.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(text.substr(start, nul - start));
      }
    }
    return runs;
  }

  fs::path root() const { return root_; }
  fs::path winget_path() const { return root_ / "local" / "Microsoft" / "WindowsApps" / "winget.exe"; }

 private:
  fs::path log_path() const { return root_ / "runs.log"; }

  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }

  fs::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// The headless host is built only where the shell is.
#ifdef ONDRA_CLI_PATH
struct HostRun {
  std::map<int, core::Json> replies;
  std::vector<core::Json> events;
};

// Runs the host with `requests`, each once the one before has been answered (but for those
// whose ids are in `not_awaited`, which the next one follows at once), in the environment the
// fakes set up.
inline HostRun run_host(FakeTools& tools, const std::vector<core::Json>& requests,
                        const std::set<int>& not_awaited = {}) {
  std::string lines;
  for (const core::Json& request : requests)
    lines += (not_awaited.count(request["id"].get<int>()) ? "&" : "") + request.dump() + "\n";
  const std::string input = tools.write("requests.jsonl", lines);
  auto output = core::run_hidden_with_deadline(
      core::hidden_command(std::string(SERVICES_TESTS) + "/drive_host.sh", {ONDRA_CLI_PATH, input}),
      std::chrono::seconds(60), std::chrono::milliseconds(20), core::OutputCap{256 << 20});
  EXPECT_TRUE(output.ok());
  HostRun run;
  if (!output) return run;
  std::istringstream stream(output->stdout_bytes);
  for (std::string line; std::getline(stream, line);) {
    core::Json parsed = core::Json::parse(line);
    if (parsed.contains("event"))
      run.events.push_back(parsed);
    else
      run.replies[parsed["id"].get<int>()] = parsed;
  }
  return run;
}

inline core::Json request(int id, std::string cmd, core::Json args = core::Json::object()) {
  return {{"id", id}, {"cmd", std::move(cmd)}, {"args", std::move(args)}};
}
#endif

}  // namespace ondra::services::testing
