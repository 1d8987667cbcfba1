#pragma once
// Puts LC_NUMERIC under pt_BR, whose decimal separator is a comma, as GTK does for a Brazilian
// user at start-up. When the system has not generated pt_BR, the test builds it with
// localedef into a folder of its own (LOCPATH). `active` is false when neither works.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

extern char** environ;

namespace ondra::shell::testing {

class CommaLocale {
 public:
  CommaLocale() {
    if (use("pt_BR.UTF-8")) return;
    folder_ = std::filesystem::temp_directory_path() / ("ondra-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    const std::string target = (folder_ / "pt_BR.UTF-8").string();
    const char* argv[] = {"localedef", "-c", "-i", "pt_BR", "-f", "UTF-8", target.c_str(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
      int status = 0;
      ::waitpid(child, &status, 0);
    }
    ::setenv("LOCPATH", folder_.c_str(), 1);
    if (!use("pt_BR.UTF-8")) ::unsetenv("LOCPATH");
  }
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    if (!folder_.empty()) {
      ::unsetenv("LOCPATH");
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  bool active() const { return active_; }

 private:
  bool use(const char* name) {
    active_ = std::setlocale(LC_NUMERIC, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    if (!active_) std::setlocale(LC_NUMERIC, "C");
    return active_;
  }

  std::filesystem::path folder_;
  bool active_ = false;
};

}  // namespace ondra::shell::testing
