#include "platform/thread_priority.hpp"

#include <windows.h>

namespace ondra::platform {

// Background mode lowers the thread's processor, disk and memory priority together; the
// thread is short-lived, so it never needs raising back.
std::thread start_background_thread(std::function<void()> work) {
  return std::thread([work = std::move(work)] {
    (void)::SetThreadPriority(::GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
    work();
  });
}

}  // namespace ondra::platform
