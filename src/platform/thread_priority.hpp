#pragma once

#include <functional>

namespace ondra::platform {

// Runs `work` at background priority (lowered processor and disk priority) and waits for it;
// an exception from `work` is passed on. Best effort: where the system refuses to lower the
// priority, `work` runs at the normal one. The priority never leaks into the caller's
// thread afterwards.
void run_in_background_mode(const std::function<void()>& work);

}  // namespace ondra::platform
