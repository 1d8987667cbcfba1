#include "core/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/files.hpp"
#include "core/text.hpp"

extern char** environ;

namespace ondra::core {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

HiddenCommand hidden_command(std::string program, std::vector<std::string> args) {
  return HiddenCommand{std::move(program), std::move(args), std::nullopt};
}

namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Spawned {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Result<Spawned> spawn(const HiddenCommand& command, bool capture) {
  Pipe out, err;
  int fds[2];
  if (capture) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error_text(errno));
    out = {fds[0], fds[1]};
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      const int saved = errno;
      close_fd(out.read_end);
      close_fd(out.write_end);
      return fail(system_error_text(saved));
    }
    err = {fds[0], fds[1]};
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out.write_end, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write_end, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (command.working_dir) posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str());

  // Its own process group, so a deadline can end whatever the child started as well.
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
  close_fd(out.write_end);
  close_fd(err.write_end);
  if (status != 0) {
    close_fd(out.read_end);
    close_fd(err.read_end);
    return fail(system_error_text(status));
  }
  return Spawned{pid, out.read_end, err.read_end};
}

// Reads whatever is available on the open pipes, waiting at most `wait` for data; the bytes
// go to the observer when there is one, else into the output.
void drain(Spawned& child, ChildOutput& output, int wait_ms, const OutputObserver* observer) {
  pollfd fds[2];
  nfds_t count = 0;
  if (child.out >= 0) fds[count++] = {child.out, POLLIN, 0};
  if (child.err >= 0) fds[count++] = {child.err, POLLIN, 0};
  if (count == 0) {
    if (wait_ms > 0) std::this_thread::sleep_for(milliseconds(wait_ms));
    return;
  }
  if (::poll(fds, count, wait_ms) <= 0) return;
  char buffer[65536];
  for (nfds_t i = 0; i < count; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    const bool is_out = fds[i].fd == child.out;
    int& fd = is_out ? child.out : child.err;
    if (n > 0) {
      const std::string_view bytes(buffer, static_cast<std::size_t>(n));
      if (observer) {
        if (observer->output)
          observer->output(is_out ? OutputStream::standard_output : OutputStream::standard_error, bytes);
      } else
        (is_out ? output.stdout_bytes : output.stderr_bytes).append(bytes);
    } else if (n == 0 || errno != EINTR)
      close_fd(fd);
  }
}

std::optional<int> exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

// Checks whether the child has ended without blocking.
bool reaped(pid_t pid, ChildOutput& output) {
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r == pid) {
    output.exit_code = exit_code_of(status);
    return true;
  }
  return r < 0 && errno != EINTR;  // nothing to wait for any more
}

void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

Result<ChildOutput> run(const HiddenCommand& command, std::optional<milliseconds> deadline, milliseconds poll_interval,
                        const OutputObserver* observer = nullptr) {
  auto spawned = spawn(command, true);
  if (!spawned) return Error{spawned.error()};
  Spawned child = *spawned;
  if (observer && observer->started) observer->started();
  ChildOutput output;
  const auto started = Clock::now();
  for (;;) {
    const bool pipes_open = child.out >= 0 || child.err >= 0;
    int wait_ms = -1;
    if (deadline) {
      const auto remaining = *deadline - std::chrono::duration_cast<milliseconds>(Clock::now() - started);
      if (remaining.count() <= 0) {
        kill_and_reap(child.pid);
        output.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min(remaining, poll_interval).count());
    }
    if (pipes_open) {
      drain(child, output, wait_ms, observer);
      continue;
    }
    if (!deadline) {
      int status = 0;
      while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
      }
      output.exit_code = exit_code_of(status);
      break;
    }
    if (reaped(child.pid, output)) break;
    std::this_thread::sleep_for(milliseconds(wait_ms));
  }
  close_fd(child.out);
  close_fd(child.err);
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
  auto spawned = spawn(command, false);
  if (!spawned) return Error{spawned.error()};
  const pid_t pid = spawned->pid;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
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

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  append_windows_argument(line, program);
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
