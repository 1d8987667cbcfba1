#include "platform/memory_hints.hpp"

namespace ondra::platform {

// Large pages on Windows need a privilege that a desktop program does not hold; buffers keep
// the normal pages.
void prefer_large_pages(void*, std::size_t) {}

}  // namespace ondra::platform
