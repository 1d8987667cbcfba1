#include "core/list_cache.hpp"

#include "core/runtime.hpp"

namespace ondra::core {

void wait_releasing_worker(const std::function<void()>& wait) {
  // Each pool gives the place back only when the calling thread is one of its own workers.
  auto& runtime = process_runtime();
  runtime.tasks().wait_released([&] { runtime.blocking().wait_released(wait); });
}

}  // namespace ondra::core
