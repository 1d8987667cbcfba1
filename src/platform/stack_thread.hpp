#pragma once
// A thread with a stack of a chosen size, for work whose stack needs exceed the default.

#include <cstddef>
#include <functional>

#include "core/result.hpp"

namespace ondra::platform {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end. Fails
// with the system's reason when the thread cannot be started.
core::Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace ondra::platform
