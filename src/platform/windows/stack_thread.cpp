/*
 * Runs a callable to its end on a new thread with a chosen stack size while the caller blocks.
 */
#include "platform/stack_thread.hpp"

#include <process.h>

#include "platform/windows/system_error.hpp"

namespace ondra::platform {

namespace {

unsigned __stdcall run_body(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return 0;
}

}  // namespace

core::Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  // `body` is passed by address, valid because the wait below outlasts the thread; the flag makes
  // the size reserved, not committed.
  const auto thread = reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &run_body,
                                                                &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return core::fail(core::system_error_text(errno));
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return core::ok_status();
}

}  // namespace ondra::platform
