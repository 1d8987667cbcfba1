#include "platform/memory_hints.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace ondra::platform {

namespace {

constexpr std::uintptr_t kLargePage = 2u << 20;

}  // namespace

// Only the span of whole large pages inside the buffer: advice on memory around it would
// change pages that others own.
void prefer_large_pages(void* data, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  if (size < kLargePage || begin > UINTPTR_MAX - size) return;
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
  if (last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace ondra::platform
