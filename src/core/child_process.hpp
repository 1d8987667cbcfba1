#pragma once
// Runs system tools as hidden children: never through a shell, every argument passed
// separately, each run with its deadline and its output cap, standard output and standard
// error both drained while waiting so a chatty child cannot block on a full pipe. Every such
// child runs in a process group (a job object on Windows) of its own, gets its three streams
// and no other descriptor or handle, and is answered once it has itself ended: what is left in
// its pipes is read for a short while and then they are closed, so a helper it leaves holding
// them never holds the answer back. A reading the program makes for itself is kept until it
// has ended and whatever it left behind is ended with it (on Linux also what went into a
// session of its own, which comes back to the program as its subreaper); whatever is still
// running when the program exits is ended with it (when the program dies, only the tool itself,
// on Linux); work the user started runs to its end; and no child sees the secrets of the
// program's environment unless it asks for them.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace ondra::core {

// Variables of the program's environment that hold the user's secrets (an assistant's login
// token, an OAuth client). They are left out of every child's environment unless the command
// names them in `passed_secrets`: a file opener, a Windows tool or an uninstaller has no use
// for them, and what it runs in turn could read them.
inline constexpr std::array<std::string_view, 3> kWithheldEnvironment{"CLAUDE_CODE_OAUTH_TOKEN", "GOOGLE_CLIENT_ID",
                                                                      "GOOGLE_CLIENT_SECRET"};

struct HiddenCommand {
  // On Linux looked up on PATH when it holds no '/'. On Windows a Windows tool given by its
  // bare name (powershell.exe, sc.exe, reg.exe...) is started from the system folder, never
  // from the program's or the current folder; see windows_tool_folder.
  std::string program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  // The withheld variables (kWithheldEnvironment) this child reads; it gets only these.
  std::vector<std::string> passed_secrets = {};
};

// Whether the environment entry "NAME=value" reaches a child of `command`: every entry but
// a withheld variable the command does not ask for. Names compare without regard to ASCII
// letter case, as Windows reads them.
bool passes_to_child(std::string_view entry, const HiddenCommand& command);

// Where Windows keeps a tool that the program starts by its bare name: powershell.exe,
// sc.exe, reg.exe, taskkill.exe, wevtutil.exe, wsl.exe and where.exe in the system folder,
// explorer.exe in the Windows folder (letter case ignored). Nothing for any other program,
// which is started as given.
enum class WindowsToolFolder { system, windows };
std::optional<WindowsToolFolder> windows_tool_folder(std::string_view program);

// A command set to run without a console window (on Windows, CREATE_NO_WINDOW).
HiddenCommand hidden_command(std::string program, std::vector<std::string> args = {});

// How many bytes of each of a child's two streams a run keeps; what comes after is still read,
// so the child never blocks on a full pipe, and dropped. There is no default: every run names
// the cap that fits what it reads, so no caller can keep a hostile tool's endless output.
class OutputCap {
 public:
  explicit constexpr OutputCap(std::size_t bytes) : bytes_(bytes) {}
  constexpr std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_;
};

// Output read only for a message or an exit code (taskkill.exe, wsl.exe --shutdown, sc.exe).
inline constexpr OutputCap kMessageOutputCap{64 * 1024};
// One tool's answer read as a page of text (a probe's tool, nvidia-smi, a hardware script).
inline constexpr OutputCap kToolPageOutputCap{1024 * 1024};
// A list of many records (processes, services, start-up entries, packages, events).
inline constexpr OutputCap kListOutputCap{8 * 1024 * 1024};

struct ChildOutput {
  std::optional<int> exit_code;  // empty when the child ended by a signal or was killed
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool timed_out = false;  // killed at its deadline, or when its caller gave up on it
  // Standard output or error went past the run's cap: the bytes kept are only its beginning.
  bool output_cut = false;

  bool succeeded() const { return exit_code == 0; }
};

// Runs the child until it ends or `deadline` has passed, looking at it every `poll_interval`;
// at the deadline it (and anything it started in its process group) is killed and reaped,
// and the output so far comes back with `timed_out` set. Callers give their own time-out
// text. Of each stream at most `cap` bytes are kept. Fails only when the child cannot be
// started, with the system's error text.
Result<ChildOutput> run_hidden_with_deadline(const HiddenCommand& command, std::chrono::milliseconds deadline,
                                             std::chrono::milliseconds poll_interval, OutputCap cap);

// As run_hidden_with_deadline, but `given_up` is also asked at every poll (and before the
// start): once it answers true the child and its group are killed as at the deadline, so a
// caller that stopped waiting does not leave a tool running to its own limit.
Result<ChildOutput> run_hidden_until(const HiddenCommand& command, std::chrono::milliseconds deadline,
                                     std::chrono::milliseconds poll_interval, OutputCap cap,
                                     const std::function<bool()>& given_up);

// What a hidden child's work is to the user, which decides whether it outlives the program.
enum class ChildWork {
  // A reading the program makes for itself (a list, a probe, a tool's answer): nobody waits
  // for it once the program is gone, so the program's exit ends it with whatever it started,
  // and on Linux so does the program's death, however it dies.
  reading,
  // Work the user asked for (an upgrade and the installer it runs): the program's exit or
  // death never cuts it short; only its own deadline or its caller giving up on it ends it.
  user_started,
};

enum class OutputStream { standard_output, standard_error };

// Told, on the thread that waits for the child, that it has started and then each piece of
// its output as it is read.
struct OutputObserver {
  std::function<void()> started;
  std::function<void(OutputStream stream, std::string_view bytes)> output;
};

// As run_hidden_with_deadline, but every piece of output goes to `observer` as soon as it is
// read instead of being kept, so the answer's two byte fields stay empty. For long runs whose
// output is shown while they last; the observer keeps what it needs, within its own bound.
// `work` says whether the run is one of the program's readings or the user's own work. (The
// other runs are all readings.)
Result<ChildOutput> run_hidden_streaming(const HiddenCommand& command, ChildWork work,
                                         std::chrono::milliseconds deadline, std::chrono::milliseconds poll_interval,
                                         const OutputObserver& observer);

// Starts the child and does not wait for it (file managers, URL handlers); it is reaped in
// the background. It belongs to the user's desktop, not to the program: it is not ended at
// exit.
Status spawn_detached(const HiddenCommand& command);

// Runs a program the user sees and answers (an uninstaller): its own window and console (on
// Windows), a process group of its own, nothing captured. It never shares the streams that
// carry the headless host's requests and replies: its input is the null device and its output
// goes to the host's standard error (a program without standard streams leaves it its own
// console's). Its end is seen by looking at the process every `poll_interval`, so a program
// that exits while a helper it started runs on is seen as ended at once. At `give_up_after`
// it is no longer watched but left running, its handles closed, and the answer has
// `timed_out` set. The user's own program is not ended at exit. The answer's byte fields
// stay empty; `exit_code` is empty when the end could not be observed or read.
Result<ChildOutput> run_visible(const HiddenCommand& command, std::chrono::milliseconds give_up_after,
                                std::chrono::milliseconds poll_interval);

// Ends every reading the program still runs, with everything it started in its process
// group or job, without waiting for them: for the program's exit. Their runs then answer as
// killed ones. The user's work (an upgrade, an uninstaller) and detached children are left
// to run to their end.
void end_running_children();

// A child's error output for a message: read as UTF-8 when it is, else in the console's OEM
// code page (tool_output_text), PowerShell's CLIXML read as its messages, and trimmed;
// `fallback` when nothing is left.
std::string child_error_text(std::string_view stderr_bytes, std::string_view fallback);

// The command line Windows builds from separate arguments (the quoting rules that
// CommandLineToArgvW reverses): an argument with a space, tab or quote is quoted, quotes are
// escaped, and backslashes are doubled only before a quote. The program name is copied as it
// is, quoted when it holds a space or tab; an empty one or one holding a quote is refused.
Result<std::string> windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace ondra::core

namespace ondra::core {

// A child spoken to while it runs: its standard input and output are pipes, its standard
// error is discarded. It is one of the program's readings (ChildWork::reading). Every wait is
// bounded by the caller. One thread may read while another writes, ends or waits.
class InteractiveChild {
 public:
  enum class ReadOutcome { data, nothing_yet, ended };

  static Result<std::unique_ptr<InteractiveChild>> start(const HiddenCommand& command);
  ~InteractiveChild();
  InteractiveChild(const InteractiveChild&) = delete;
  InteractiveChild& operator=(const InteractiveChild&) = delete;

  // Writes all of `bytes` to the child's input; fails when the input is closed or broken.
  Status write(std::string_view bytes);
  // Appends what the child printed within `wait`; `ended` once its output has closed.
  ReadOutcome read(std::string& sink, std::chrono::milliseconds wait);
  void close_input();
  // Ends the child and whatever it started in its process group.
  void terminate();
  // True once the child has ended and been reaped, within `bound`.
  bool wait_for_exit(std::chrono::milliseconds bound);

 private:
  InteractiveChild(int pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  int pid_;
  int input_;
  int output_;
  bool reaped_ = false;
  std::uint64_t run_ = 0;  // the mark of what it starts, on Linux
};

}  // namespace ondra::core
