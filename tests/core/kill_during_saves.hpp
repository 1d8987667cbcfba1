#pragma once
// A crash in the middle of a save, for real: a child process saves in a loop and is killed
// with SIGKILL at a different moment in each round; then the test looks at what is left on
// the disk, as the next start would find it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace ondra::test_support {

// Where the rounds' files go. A process killed mid-save loses nothing the kernel already holds,
// so a file system in memory shows the same outcomes as a disk, without waiting for the disk
// at every flush (a flush on a disk costs several milliseconds a round).
inline std::filesystem::path kill_test_folder(const std::string& name) {
  std::error_code error;
  const std::filesystem::path memory = "/dev/shm";
  const bool usable = std::filesystem::is_directory(memory, error) && ::access(memory.c_str(), W_OK) == 0;
  return (usable ? memory : std::filesystem::temp_directory_path()) / (name + "-" + std::to_string(::getpid()));
}

// `save(n)` is the child's n-th save; the child never returns to the test. `check(round)` runs
// in the test's own process once the child is gone; a fatal failure in it ends the rounds.
inline void kill_during_saves(int rounds, const std::function<void(unsigned)>& save,
                              const std::function<void(int)>& check) {
  for (int round = 0; round < rounds && !::testing::Test::HasFatalFailure(); ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      (void)!::write(ready[1], "r", 1);
      for (unsigned n = 0;; ++n) save(n);
    }
    ::close(ready[1]);
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    // From the very first save (no pause) to a few saves in, so the kills fall into every
    // step of a save: writing, flushing, renaming, and between two saves.
    const timespec pause{0, static_cast<long>(round % 60) * 50'000L};
    ::nanosleep(&pause, nullptr);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saving child ended by itself";
    check(round);
  }
}

}  // namespace ondra::test_support
