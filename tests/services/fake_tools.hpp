#pragma once
// Puts the fake Windows tools (powershell.exe, sc.exe, winget.exe) where the program looks for
// them, for the life of one test, and reads back the command lines they were run with.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    fs::remove_all(root_);
  }

  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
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

}  // namespace ondra::services::testing
