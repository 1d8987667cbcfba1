#pragma once
// Drive C: of the emulated Windows for removal tests: a temporary folder of this machine,
// reached through the drive map, with helpers to lay files and links out by Windows path.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/windows_files.hpp"
#include "tree_hash.hpp"

namespace ondra::uninstall::testing {

namespace fs = std::filesystem;

// Drive C: of the emulated Windows, a temporary folder of this machine.
class DriveC {
 public:
  explicit DriveC(std::string_view name = "c")
      : root_(fs::temp_directory_path() / ("ondra-residue-" + std::string(name) + "-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    files_ = platform::drive_mapped_windows_files({{"C:", root_.string()}});
  }
  ~DriveC() {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(root_, ignored))
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
        fs::permissions(entry.path(), fs::perms::all, ignored);
    fs::remove_all(root_, ignored);
  }

  // "C:\A\B" as "A/B", the way tree_state names it.
  static std::string relative(std::string_view windows) {
    std::string text(windows.substr(3));
    for (char& c : text)
      if (c == '\\') c = '/';
    return text;
  }
  fs::path native(std::string_view windows) const { return root_ / relative(windows); }
  void file(std::string_view windows, std::size_t size = 0) {
    fs::create_directories(native(windows).parent_path());
    std::ofstream(native(windows), std::ios::binary) << std::string(size, 'x');
  }
  void link(std::string_view windows, std::string_view target) {
    fs::create_directories(native(windows).parent_path());
    fs::create_symlink(native(target), native(windows));
  }
  test_support::TreeState state() const { return test_support::tree_state(root_); }
  platform::WindowsFiles& files() { return *files_; }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  std::unique_ptr<platform::WindowsFiles> files_;
};

}  // namespace ondra::uninstall::testing
