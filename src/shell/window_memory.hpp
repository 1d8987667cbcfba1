#pragma once
// What the window and tray rules remember from one event to the next while the program runs.
// Each application handle keeps its own; read and written on the event-loop thread only.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace ondra::shell {

using SteadyTime = std::chrono::steady_clock::time_point;

struct WindowMemory {
  // The main page has said once that it is ready. Only that first word may show the main
  // window: a page loaded again later (its web process ended) finds the windows as the user
  // left them and leaves them so.
  bool frontend_ready_seen = false;
  // When each window's page was last loaded again after its web process ended, oldest first.
  std::map<std::string, std::deque<SteadyTime>, std::less<>> page_reloads;
  // The tray icon's double click has been handled; the release of its second press is not a
  // click of its own.
  bool double_click_release_pending = false;
};

}  // namespace ondra::shell
