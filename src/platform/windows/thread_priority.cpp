#include "platform/thread_priority.hpp"

#include <windows.h>

#include <exception>

namespace ondra::platform {

// Background mode lowers the thread's processor, disk and memory priority together; the
// thread is short-lived, so it never needs raising back.
std::thread start_background_thread(std::function<void()> work) {
  return std::thread([work = std::move(work)] {
    (void)::SetThreadPriority(::GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
    work();
  });
}

void run_in_background_mode(const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread worker = start_background_thread([&] {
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
