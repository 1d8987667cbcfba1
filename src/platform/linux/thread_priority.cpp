#include "platform/thread_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>


namespace ondra::platform {

namespace {

constexpr int kLowestNice = 19;
constexpr int kIoPriorityWhoProcess = 1;  // a thread id is a "process" for ioprio_set
constexpr int kIoPriorityClassBestEffort = 2;
constexpr int kIoPriorityLowestLevel = 7;
constexpr int kIoPriorityClassShift = 13;

// The lowest best-effort disk level rather than the idle class: an idle-class reader can
// wait without end while anything else uses the disk.
void lower_current_thread_priority() {
  const auto thread_id = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, thread_id, kLowestNice);
  (void)::syscall(SYS_ioprio_set, kIoPriorityWhoProcess, static_cast<int>(thread_id),
                  (kIoPriorityClassBestEffort << kIoPriorityClassShift) | kIoPriorityLowestLevel);
}

}  // namespace

// An unprivileged thread may lower its priority but not raise it back, so background work
// gets short-lived threads of its own instead of lowering (and spoiling) a pool thread.
std::thread start_background_thread(std::function<void()> work) {
  return std::thread([work = std::move(work)] {
    lower_current_thread_priority();
    work();
  });
}

}  // namespace ondra::platform
