#pragma once
// The system's calls under core/child_process: starting a hidden child with its output on
// pipes, reading them with a bound, waiting for it, and ending it with whatever it started.
// Built into ondra_core with the runner it serves.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/child_process.hpp"
#include "core/result.hpp"

namespace ondra::platform {

struct ChildEnd {
  std::optional<int> exit_code;  // empty when it ended by a signal or could not be waited for
};

class Child {
 public:
  struct State;
  explicit Child(std::unique_ptr<State> state);
  ~Child();  // closes the pipes; a child not yet waited for is left to run and reaped later
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Appends what arrived on standard output and error, waiting at most `wait` for it (none:
  // until something arrives). False once both streams are closed.
  bool read_output(std::string& out, std::string& err, std::optional<std::chrono::milliseconds> wait);

  // Without blocking: set once the child has ended.
  std::optional<ChildEnd> try_wait();
  ChildEnd wait();

  // Ends the child and everything it started, and waits for it.
  void kill_tree();

  // Lets it run on; it is waited for in the background so it leaves nothing behind.
  void detach();

 private:
  std::unique_ptr<State> state_;
};

// Starts the command with no console window and standard input empty; with `capture` its
// standard output and error come back through the pipes, otherwise they are discarded.
core::Result<std::unique_ptr<Child>> start_child(const core::HiddenCommand& command, bool capture);

}  // namespace ondra::platform
