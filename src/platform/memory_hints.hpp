#pragma once

#include <cstddef>

namespace ondra::platform {

// Asks the system to back the whole pages of [data, data + size) with large pages where it
// can. A buffer of many megabytes that is about to be filled then takes a few page faults
// instead of thousands, which on a virtual machine cost more than writing the bytes. A hint:
// nothing changes where the system has no such pages or declines.
void prefer_large_pages(void* data, std::size_t size);

}  // namespace ondra::platform
