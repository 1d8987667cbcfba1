/*
 * Carries an exception from the background thread over to the waiting caller.
 */
#include "platform/thread_priority.hpp"

#include <exception>

namespace ondra::platform {

void run_in_background_mode(const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread worker = start_background_thread([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // The join comes before the read because the worker may write `failure` until it ends.
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ondra::platform
