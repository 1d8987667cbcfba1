#pragma once

#include <functional>
#include <thread>

namespace ondra::platform {

// Starts a thread that runs `work` at background priority (lowered processor and disk
// priority). Best effort: where the system refuses to lower it, `work` runs at the normal
// priority. The caller's own thread keeps its priority.
std::thread start_background_thread(std::function<void()> work);

// Runs `work` on a background-priority thread and waits for it; an exception from `work`
// is passed on.
void run_in_background_mode(const std::function<void()>& work);

}  // namespace ondra::platform
