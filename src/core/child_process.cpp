#include "core/child_process.hpp"

#include <algorithm>
#include <thread>

#include "core/code_pages.hpp"
#include "core/os/child_processes.hpp"
#include "core/text.hpp"
#include "core/tool_output.hpp"

namespace ondra::core {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

HiddenCommand hidden_command(std::string program, std::vector<std::string> args) {
  return HiddenCommand{std::move(program), std::move(args), std::nullopt};
}

namespace {

// Keeps what fits of `piece` below the cap and drops the rest, noting that it did.
void keep_capped(std::string& kept, std::string_view piece, OutputCap cap, bool& cut) {
  const std::size_t room = kept.size() < cap.bytes() ? cap.bytes() - kept.size() : 0;
  if (piece.size() > room) cut = true;
  kept.append(piece.substr(0, std::min(room, piece.size())));
}

// What one look at the child's streams brought: at most one read of each.
struct Pieces {
  std::string out;
  std::string err;
};

// Reads what arrived since the last look and keeps it up to the cap, or hands it to the
// observer when there is one.
bool read_into(os::Child& child, ChildOutput& output, Pieces& pieces, milliseconds wait, std::optional<OutputCap> cap,
               const OutputObserver* observer) {
  pieces.out.clear();
  pieces.err.clear();
  const bool open = child.read_output(pieces.out, pieces.err, wait);
  if (observer) {
    if (observer->output && !pieces.out.empty()) observer->output(OutputStream::standard_output, pieces.out);
    if (observer->output && !pieces.err.empty()) observer->output(OutputStream::standard_error, pieces.err);
    return open;
  }
  keep_capped(output.stdout_bytes, pieces.out, *cap, output.output_cut);
  keep_capped(output.stderr_bytes, pieces.err, *cap, output.output_cut);
  return open;
}

// How long the pipes are still read once the tool itself has ended: what it wrote is already
// in them, and what its group is still finishing gets this long. A helper it left holding the
// pipes (one in a session of its own, which the group's end does not reach) never holds the
// answer back for longer.
constexpr milliseconds kReadAfterEnd{250};

// Reads what is left in the pipes of a child that has ended, until they close or `grace` has
// passed, then closes them; collecting the child afterwards ends what it left in its group.
void read_after_end(os::Child& child, ChildOutput& output, Pieces& pieces, milliseconds grace,
                    std::optional<OutputCap> cap, const OutputObserver* observer) {
  const auto until = Clock::now() + grace;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (left.count() <= 0 || !read_into(child, output, pieces, left, cap, observer)) break;
  }
  child.close_output();
}

// Kept output (`cap`) or streamed output (`observer`), never both.
Result<ChildOutput> run(const HiddenCommand& command, os::ChildKind kind, milliseconds deadline,
                        milliseconds poll_interval, std::optional<OutputCap> cap,
                        const OutputObserver* observer = nullptr, const std::function<bool()>* given_up = nullptr) {
  if (poll_interval.count() <= 0) poll_interval = milliseconds(1);
  if (given_up && (*given_up)()) {
    ChildOutput not_started;
    not_started.timed_out = true;
    return not_started;
  }
  auto started = os::start_child(command, kind);
  if (!started) return Error{started.error()};
  os::Child& child = **started;
  if (observer && observer->started) observer->started();
  ChildOutput output;
  Pieces pieces;
  bool streams_open = true;
  const auto began = Clock::now();
  for (;;) {
    const auto remaining = deadline - std::chrono::duration_cast<milliseconds>(Clock::now() - began);
    if (remaining.count() <= 0 || (given_up && (*given_up)())) {
      child.kill_tree();
      output.timed_out = true;
      break;
    }
    const milliseconds wait = std::min(remaining, poll_interval);
    if (streams_open) {
      streams_open = read_into(child, output, pieces, wait, cap, observer);
      if (streams_open && child.has_ended()) {
        read_after_end(child, output, pieces, std::min(remaining, kReadAfterEnd), cap, observer);
        streams_open = false;
      }
      continue;
    }
    if (auto ended = child.try_wait()) {
      output.exit_code = ended->exit_code;
      break;
    }
    std::this_thread::sleep_for(wait);
  }
  return output;
}

}  // namespace

Result<ChildOutput> run_hidden_with_deadline(const HiddenCommand& command, milliseconds deadline,
                                             milliseconds poll_interval, OutputCap cap) {
  return run(command, os::ChildKind::reading, deadline, poll_interval, cap);
}

Result<ChildOutput> run_hidden_until(const HiddenCommand& command, milliseconds deadline, milliseconds poll_interval,
                                     OutputCap cap, const std::function<bool()>& given_up) {
  return run(command, os::ChildKind::reading, deadline, poll_interval, cap, nullptr, &given_up);
}

Result<ChildOutput> run_hidden_streaming(const HiddenCommand& command, ChildWork work, milliseconds deadline,
                                         milliseconds poll_interval, const OutputObserver& observer) {
  const auto kind = work == ChildWork::reading ? os::ChildKind::reading : os::ChildKind::user_work;
  return run(command, kind, deadline, poll_interval, std::nullopt, &observer);
}

Status spawn_detached(const HiddenCommand& command) {
  auto started = os::start_child(command, os::ChildKind::detached);
  if (!started) return Error{started.error()};
  (*started)->detach();
  return ok_status();
}

Result<ChildOutput> run_visible(const HiddenCommand& command, milliseconds give_up_after, milliseconds poll_interval) {
  auto started = os::start_child(command, os::ChildKind::visible);
  if (!started) return Error{started.error()};
  os::Child& child = **started;
  const auto began = Clock::now();
  ChildOutput output;
  // Only the process is looked at, never a stream it may share with what it started: a
  // helper it leaves running does not hold the answer back.
  for (;;) {
    if (auto ended = child.try_wait()) {
      output.exit_code = ended->exit_code;
      return output;
    }
    const auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
    if (spent >= give_up_after) break;
    std::this_thread::sleep_for(std::min(poll_interval, give_up_after - spent));
  }
  // Left running: its handles close with `child`, and on Linux it is reaped when it ends.
  child.detach();
  output.timed_out = true;
  return output;
}

void end_running_children() { os::end_kept_children(); }

bool passes_to_child(std::string_view entry, const HiddenCommand& command) {
  const auto equals = entry.find('=', entry.empty() || entry[0] != '=' ? 0 : 1);
  const std::string name = to_lower_ascii(entry.substr(0, equals));
  const auto is = [&](std::string_view other) { return to_lower_ascii(other) == name; };
  if (std::none_of(kWithheldEnvironment.begin(), kWithheldEnvironment.end(), is)) return true;
  return std::any_of(command.passed_secrets.begin(), command.passed_secrets.end(), is);
}

std::optional<WindowsToolFolder> windows_tool_folder(std::string_view program) {
  static constexpr std::string_view kSystemTools[] = {"powershell.exe", "sc.exe",  "reg.exe",  "taskkill.exe",
                                                      "wevtutil.exe",   "wsl.exe", "where.exe"};
  const std::string name = to_lower_ascii(program);
  if (name == "explorer.exe") return WindowsToolFolder::windows;
  if (std::find(std::begin(kSystemTools), std::end(kSystemTools), name) != std::end(kSystemTools))
    return WindowsToolFolder::system;
  return std::nullopt;
}

std::string child_error_text(std::string_view stderr_bytes, std::string_view fallback) {
  // Windows tools write their errors in the console's code page, not UTF-8; PowerShell writes
  // them as CLIXML when its error stream is not a console.
  const std::string decoded = powershell_error_text(tool_output_text(stderr_bytes));
  const auto trimmed = trim(decoded);
  return trimmed.empty() ? std::string(fallback) : std::string(trimmed);
}

namespace {
void append_windows_argument(std::string& line, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      line.append(backslashes * 2 + 1, '\\');
    else
      line.append(backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}
}  // namespace

Result<std::string> windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  // Windows reads the program name up to the next space or tab, or between two quotes, with
  // no escapes: copied verbatim it is read back as written, and a quote in it cannot be.
  if (program.empty() || program.find('"') != std::string::npos)
    return fail("O nome do programa não pode estar vazio nem conter aspas: " + program);
  std::string line = program.find_first_of(" \t") == std::string::npos ? program : '"' + program + '"';
  for (const auto& arg : args) {
    line += ' ';
    append_windows_argument(line, arg);
  }
  return line;
}

}  // namespace ondra::core
