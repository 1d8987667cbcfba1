#pragma once
// The system's calls under core/child_process: starting a hidden child with its output on
// pipes, reading them with a bound, waiting for it, and ending it with whatever it started;
// the list of the children the program keeps, ended at exit.
// Core's own seam (core/os/<system>/), beneath the runner it serves.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/child_process.hpp"
#include "core/result.hpp"

namespace ondra::core::os {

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

  // Appends what arrived on standard output and error, at most one read (64 KiB) of each,
  // waiting at most `wait` for it (none: until something arrives). False once both streams
  // are closed.
  bool read_output(std::string& out, std::string& err, std::optional<std::chrono::milliseconds> wait);

  // Without blocking and without collecting it: whether the child itself has ended, though
  // what it started may still hold its output open.
  bool has_ended();

  // Closes our ends of its output pipes, so that a helper left holding them writes into nothing.
  void close_output();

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

enum class ChildKind {
  // One of the program's readings. No console window, standard input empty, output and error
  // on the pipes; kept among the program's children (its process group or job) until it has
  // ended, and whatever it started in that group or job is ended with it. It is ended at the
  // program's exit. On Linux the tool itself, not what it started, is also ended when the
  // program dies: the parent-death signal is not inherited.
  reading,
  // Work the user started, captured as a reading is (an upgrade): its own process group or
  // job, which a deadline ends whole, but not kept. Neither the program's exit nor its death
  // ends it, nor what it leaves running when it ends; on Linux it ignores SIGPIPE, so output
  // written after the program has gone fails as it does on Windows instead of killing it.
  user_work,
  // No console window, every stream empty; the desktop's, not the program's: not kept.
  detached,
  // The user's program (an uninstaller), which may outlive the program: its own window (on
  // Windows a console of its own), a process group of its own, not kept, SIGPIPE ignored as
  // for user_work. It never inherits the program's standard input and output, which in the
  // headless host carry requests and answers: its input is the null device and its output and
  // error go to the program's standard error. (On Windows a program without standard handles,
  // the desktop program, leaves it the streams of its own console.)
  visible,
};

// Starts the command as `kind` says, with the program's environment less the withheld
// variables it does not ask for. On Windows a Windows tool named bare starts from the system
// folder (launch_program), and a batch file through cmd.exe with a command line built for it.
core::Result<std::unique_ptr<Child>> start_child(const core::HiddenCommand& command, ChildKind kind);

// Whether `command` can be started as it stands, without starting anything: on Windows a batch
// file whose path or arguments cmd.exe would not read literally is refused with the text a
// start gives (batch_command_line); everything else, and everything on Linux, passes.
core::Status check_launch(const core::HiddenCommand& command);

// The program as the system is asked to start it: on Windows a Windows tool named bare
// becomes its full path in the system folder (explorer.exe in the Windows folder), or fails
// when that folder cannot be read; anything else, and everything on Linux, as given.
core::Result<std::string> launch_program(const core::HiddenCommand& command);

// Ends every kept child (the readings) and what it started (SIGKILL to each process group;
// each job object terminated on Windows), without waiting: their owners reap them.
void end_kept_children();

}  // namespace ondra::core::os
