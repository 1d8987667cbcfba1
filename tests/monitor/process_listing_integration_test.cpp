// This machine's process listing against a child of the test that changes its program.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/machine_readings.hpp"

namespace ondra::monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> listed_name(std::uint32_t id) {
  auto processes = platform::this_machine().running_processes();
  if (!processes) return std::nullopt;
  for (const auto& process : *processes)
    if (process.id == id) return process.name;
  return std::nullopt;
}

// The names are remembered per process, and a process that starts another program (same id,
// same start time) is listed under the new program's name from then on.
TEST(ProcessListing, AProcessThatStartsAnotherProgramIsListedUnderItsNewName) {
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(gate[1]);
    char go = 0;
    if (::read(gate[0], &go, 1) == 1) {
      char* const argv[] = {const_cast<char*>(MONITOR_TEST_SLEEPER), const_cast<char*>("0"), nullptr};
      ::execv(MONITOR_TEST_SLEEPER, argv);
    }
    ::_exit(1);
  }
  ::close(gate[0]);
  const auto id = static_cast<std::uint32_t>(child);
  const std::string own_name = fs::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(listed_name(id), own_name);
  EXPECT_EQ(listed_name(id), own_name);  // from what was remembered

  ASSERT_EQ(::write(gate[1], "x", 1), 1);
  const fs::path sleeper(MONITOR_TEST_SLEEPER);
  for (int i = 0; i < 1000; ++i) {
    std::error_code error;
    if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error).filename() == sleeper.filename()) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(listed_name(id), sleeper.filename().string());
  ::close(gate[1]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace ondra::monitor
