// The desktop shell's one way of handing work to the main thread.

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/gtk/window_slot.hpp"

namespace ondra::shell::gtk {
namespace {

// Iterates the default context, as the event loop does, until `done` or a generous deadline.
void run_loop_until(const std::atomic<bool>& done) {
  bool gave_up = false;
  const guint deadline = g_timeout_add_seconds(
      60,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &gave_up);
  while (!done && !gave_up) g_main_context_iteration(nullptr, TRUE);
  if (!gave_up) g_source_remove(deadline);
}

// A later start's request arrives on the single-instance listener's thread while the main
// thread is still setting up: it must neither run there nor be lost, but wait for the loop.
TEST(MainThreadHandOver, WorkHandedOverBeforeTheLoopRunsWaitsForItOnTheMainThread) {
  const std::thread::id main_thread = std::this_thread::get_id();
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread([&] {
    on_main_thread([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  }).join();
  EXPECT_FALSE(ran) << "ran on the handing thread, before the loop";

  run_loop_until(ran);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran_on, main_thread);
}

TEST(MainThreadHandOver, WorkHandedOverInsideTheLoopRunsAtOnce) {
  struct Outcome {
    bool ran_inline = false;
    std::atomic<bool> done{false};
  } outcome;
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* seen = static_cast<Outcome*>(data);
        bool ran = false;
        on_main_thread([&ran] { ran = true; });
        seen->ran_inline = ran;
        seen->done = true;
        return G_SOURCE_REMOVE;
      },
      &outcome);
  run_loop_until(outcome.done);
  EXPECT_TRUE(outcome.ran_inline);
}

}  // namespace
}  // namespace ondra::shell::gtk
