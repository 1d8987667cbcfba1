// This machine's process listing against a child of the test that changes its program.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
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
  for (int i = 0; i < 6000; ++i) {
    std::error_code error;
    if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error).filename() == sleeper.filename()) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(listed_name(id), sleeper.filename().string());
  ::close(gate[1]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

bool is_kernel_thread(std::uint32_t id) {
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 0; i < 7 && fields >> field; ++i) {
  }
  return (std::stoul(field) & 0x00200000) != 0;  // the seventh field after the name: flags
}

// Kernel threads stay out of every listing, also the later ones that remember them; each
// process comes with the processor and start times the machine reads for it alone.
TEST(ProcessListing, LeavesKernelThreadsOutAndCarriesEachProcesssTimes) {
  const auto own = static_cast<std::uint32_t>(::getpid());
  for (int listing = 0; listing < 3; ++listing) {
    auto processes = platform::this_machine().running_processes();
    ASSERT_TRUE(processes);
    bool found_own = false;
    for (const auto& process : *processes) {
      EXPECT_FALSE(is_kernel_thread(process.id)) << process.id << " " << process.name;
      if (process.id != own) continue;
      found_own = true;
      const auto identity = platform::this_machine().process_identity(own);
      ASSERT_TRUE(identity && process.start_time && process.cpu_time);
      EXPECT_EQ(*process.start_time, identity->start_time);
      EXPECT_LE(*process.cpu_time, platform::this_machine().process_cpu_time(own).value_or(0));
    }
    EXPECT_TRUE(found_own);
  }
}

}  // namespace
}  // namespace ondra::monitor
