#include "core/child_process.hpp"

#include <algorithm>
#include <thread>

#include "core/text.hpp"
#include "platform/child_processes.hpp"

namespace ondra::core {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

HiddenCommand hidden_command(std::string program, std::vector<std::string> args) {
  return HiddenCommand{std::move(program), std::move(args), std::nullopt};
}

namespace {

// Appends what arrived since the last look to the output, or hands it to the observer when
// there is one.
bool read_into(platform::Child& child, ChildOutput& output, std::optional<milliseconds> wait,
               const OutputObserver* observer) {
  if (!observer) return child.read_output(output.stdout_bytes, output.stderr_bytes, wait);
  std::string out, err;
  const bool open = child.read_output(out, err, wait);
  if (observer->output) {
    if (!out.empty()) observer->output(OutputStream::standard_output, out);
    if (!err.empty()) observer->output(OutputStream::standard_error, err);
  }
  return open;
}

Result<ChildOutput> run(const HiddenCommand& command, std::optional<milliseconds> deadline, milliseconds poll_interval,
                        const OutputObserver* observer = nullptr) {
  auto started = platform::start_child(command, true);
  if (!started) return Error{started.error()};
  platform::Child& child = **started;
  if (observer && observer->started) observer->started();
  ChildOutput output;
  bool streams_open = true;
  const auto began = Clock::now();
  for (;;) {
    std::optional<milliseconds> wait;
    if (deadline) {
      const auto remaining = *deadline - std::chrono::duration_cast<milliseconds>(Clock::now() - began);
      if (remaining.count() <= 0) {
        child.kill_tree();
        output.timed_out = true;
        break;
      }
      wait = std::min(remaining, poll_interval);
    }
    if (streams_open) {
      streams_open = read_into(child, output, wait, observer);
      continue;
    }
    if (!wait) {
      output.exit_code = child.wait().exit_code;
      break;
    }
    if (auto ended = child.try_wait()) {
      output.exit_code = ended->exit_code;
      break;
    }
    std::this_thread::sleep_for(*wait);
  }
  return output;
}

}  // namespace

Result<ChildOutput> run_hidden(const HiddenCommand& command) { return run(command, std::nullopt, milliseconds(0)); }

Result<ChildOutput> run_hidden_with_deadline(const HiddenCommand& command, milliseconds deadline,
                                             milliseconds poll_interval) {
  return run(command, deadline, poll_interval.count() > 0 ? poll_interval : milliseconds(1));
}

Result<ChildOutput> run_hidden_streaming(const HiddenCommand& command, milliseconds deadline,
                                         milliseconds poll_interval, const OutputObserver& observer) {
  return run(command, deadline, poll_interval.count() > 0 ? poll_interval : milliseconds(1), &observer);
}

Status spawn_detached(const HiddenCommand& command) {
  auto started = platform::start_child(command, false);
  if (!started) return Error{started.error()};
  (*started)->detach();
  return ok_status();
}

std::string child_error_text(std::string_view stderr_bytes, std::string_view fallback) {
  const std::string decoded = utf8_lossy(stderr_bytes);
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
    if (c == '"') line.append(backslashes * 2 + 1, '\\');
    else line.append(backslashes, '\\');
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

namespace ondra::core {

Result<std::unique_ptr<InteractiveChild>> InteractiveChild::start(const HiddenCommand& command) {
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  if (::pipe2(output, O_CLOEXEC) != 0) {
    const int saved = errno;
    ::close(input[0]);
    ::close(input[1]);
    return fail(system_error_text(saved));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (command.working_dir) posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int status = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  if (status != 0) {
    ::close(input[1]);
    ::close(output[0]);
    return fail(system_error_text(status));
  }
  return std::unique_ptr<InteractiveChild>(new InteractiveChild(pid, input[1], output[0]));
}

InteractiveChild::~InteractiveChild() {
  close_input();
  if (output_ >= 0) ::close(output_);
  if (!reaped_) {
    terminate();
    wait_for_exit(milliseconds(1000));
  }
}

Status InteractiveChild::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (input_ < 0) return fail("entrada fechada");
    // MSG_NOSIGNAL is for sockets; a broken pipe must not raise SIGPIPE either, so the
    // signal is blocked for this thread while writing.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    const ssize_t n = ::write(input_, bytes.data(), bytes.size());
    const int saved = errno;
    if (n < 0 && saved == EPIPE) {
      const timespec no_wait{0, 0};
      sigtimedwait(&pipe_signal, nullptr, &no_wait);  // drop the pending SIGPIPE
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (n < 0) {
      if (saved == EINTR) continue;
      return fail(system_error_text(saved));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

InteractiveChild::ReadOutcome InteractiveChild::read(std::string& sink, milliseconds wait) {
  if (output_ < 0) return ReadOutcome::ended;
  pollfd fd{output_, POLLIN, 0};
  const int ready = ::poll(&fd, 1, static_cast<int>(wait.count()));
  if (ready <= 0) return ReadOutcome::nothing_yet;
  char buffer[8192];
  const ssize_t n = ::read(output_, buffer, sizeof buffer);
  if (n > 0) {
    sink.append(buffer, static_cast<std::size_t>(n));
    return ReadOutcome::data;
  }
  if (n < 0 && errno == EINTR) return ReadOutcome::nothing_yet;
  return ReadOutcome::ended;
}

void InteractiveChild::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void InteractiveChild::terminate() {
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

bool InteractiveChild::wait_for_exit(milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (!reaped_) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      reaped_ = true;
      break;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

}  // namespace ondra::core
