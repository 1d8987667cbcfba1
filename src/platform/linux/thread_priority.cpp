#include "platform/thread_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <thread>

namespace ondra::platform {

namespace {

constexpr int kLowestNice = 19;
constexpr int kIoPriorityWhoProcess = 1;  // a thread id is a "process" for ioprio_set
constexpr int kIoPriorityClassIdle = 3;
constexpr int kIoPriorityClassShift = 13;

void lower_current_thread_priority() {
  const auto thread_id = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, thread_id, kLowestNice);
  (void)::syscall(SYS_ioprio_set, kIoPriorityWhoProcess, static_cast<int>(thread_id),
                  kIoPriorityClassIdle << kIoPriorityClassShift);
}

}  // namespace

// An unprivileged thread may lower its priority but not raise it back, so the work gets a
// short-lived thread of its own instead of lowering (and spoiling) the caller's.
void run_in_background_mode(const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread worker([&] {
    lower_current_thread_priority();
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ondra::platform
