/*
 * Runs a callable on a new pthread with a chosen stack size and blocks until it ends.
 */
#include "platform/stack_thread.hpp"

#include <pthread.h>

#include "core/files.hpp"

namespace ondra::platform {

namespace {

void* run_body(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return nullptr;
}

}  // namespace

core::Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes)) return core::fail(core::system_error_text(error));
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (!error) error = pthread_create(&thread, &attributes, &run_body, &body);
  pthread_attr_destroy(&attributes);
  if (error) return core::fail(core::system_error_text(error));
  // The thread works on this call's own `body` through a pointer, so returning before the join
  // would leave it dangling.
  pthread_join(thread, nullptr);
  return core::ok_status();
}

}  // namespace ondra::platform
