#include "core/os/child_processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/os/program_lookup.hpp"

extern char** environ;

namespace ondra::core::os {

using std::chrono::milliseconds;

struct Child::State {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  bool waited = false;
  bool kept = false;      // among the kept process groups until it is reaped
  std::uint64_t run = 0;  // its mark (below), closed once it is reaped
};

namespace {

// The process groups of the children the program still runs, by their leader's id. A leader
// leaves the list before it is reaped: until then its id cannot be given to another process,
// so a signal to the group never reaches a stranger.
struct KeptGroups {
  std::mutex mutex;
  std::set<pid_t> leaders;
};

KeptGroups& kept_groups() {
  static KeptGroups* groups = new KeptGroups;  // outlives every thread that still reaps at exit
  return *groups;
}

// Called once the leader has exited and before it is reaped: whatever it started in its
// group and left behind ends with it.
void release_group(pid_t leader) {
  auto& groups = kept_groups();
  std::lock_guard lock(groups.mutex);
  if (groups.leaders.erase(leader) != 0) ::kill(-leader, SIGKILL);
}

// Every child is marked with its run, first in its environment ("ONDRA_CHILD_RUN=reading:7"),
// and what it starts inherits the mark. The program is the subreaper of all it starts, so a
// process left behind when its parent ends (a helper that a tool started in a session of its
// own, out of reach of the group's end) becomes the program's child, and the mark tells whose
// it is: a reading's is ended once that reading has been collected; the user's work's is left
// to run to its end and only collected when it ends. A run is open from before its child is
// started until that child has been reaped: while it is open, a process bearing its mark may
// be the child itself and is left alone.
constexpr std::string_view kRunMarkName = "ONDRA_CHILD_RUN=";

struct Runs {
  std::mutex mutex;
  std::set<std::uint64_t> open;
  std::uint64_t next = 1;
  // One sweep at a time, so a process is never signalled after another sweep reaped it.
  std::mutex sweeping;
  std::set<pid_t> followed;  // the user's work's leftovers, until they end (under `sweeping`)
};

Runs& runs() {
  static Runs* all = new Runs;  // outlives every thread that still reaps at exit
  return *all;
}

void become_subreaper() {
  static const bool done = [] {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    return true;
  }();
  (void)done;
}

std::uint64_t open_run() {
  become_subreaper();
  auto& all = runs();
  std::lock_guard lock(all.mutex);
  const std::uint64_t id = all.next++;
  all.open.insert(id);
  return id;
}

// A mark names the program that wrote it, "reading:<program's pid>:<run>": the program may
// itself have been started with a mark (by a test, or an installer that runs it), and a child
// between fork and exec still shows the program's own environment. Only a mark of this program
// is one of its runs.
struct RunMark {
  bool reading = false;
  std::uint64_t run = 0;
};

std::string mark_entry(const RunMark& mark) {
  return std::string(kRunMarkName) + (mark.reading ? "reading:" : "user:") + std::to_string(::getpid()) + ':' +
         std::to_string(mark.run);
}

bool is_decimal_number(std::string_view text) {
  return !text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string small_proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while (text.size() < (4u << 20) && (n = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The mark in a process's environment, when it bears one of this program's. A shell hands its environment on
// in an order of its own, so the whole of it is looked at (what a process can be given is
// bounded by the system).
std::optional<RunMark> mark_of(pid_t pid) {
  const std::string environment = '\0' + small_proc_file("/proc/" + std::to_string(pid) + "/environ");
  const auto at = environment.find('\0' + std::string(kRunMarkName));
  if (at == std::string::npos) return std::nullopt;
  std::string_view entry(environment.c_str() + at + 1);
  entry.remove_prefix(kRunMarkName.size());
  RunMark mark;
  mark.reading = entry.starts_with("reading:");
  if (!mark.reading && !entry.starts_with("user:")) return std::nullopt;
  entry.remove_prefix(entry.find(':') + 1);
  const auto colon = entry.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view owner = entry.substr(0, colon);
  const std::string_view run = entry.substr(colon + 1);
  if (!is_decimal_number(owner) || !is_decimal_number(run) || owner != std::to_string(::getpid())) return std::nullopt;
  mark.run = std::strtoull(std::string(run).c_str(), nullptr, 10);
  return mark;
}

std::vector<pid_t> pids_in(const std::string& listing) {
  std::vector<pid_t> pids;
  const char* at = listing.c_str();
  char* end = nullptr;
  for (long pid = std::strtol(at, &end, 10); end != at; pid = std::strtol(at, &end, 10)) {
    if (pid > 0) pids.push_back(static_cast<pid_t>(pid));
    at = end;
  }
  return pids;
}

// The program's own children: each thread's list where the system keeps one, else every
// process whose parent is the program.
std::vector<pid_t> own_children() {
  const pid_t self = ::getpid();
  std::vector<pid_t> children;
  bool listed = false;
  const auto scan = [](const char* folder, auto each) {
    DIR* dir = ::opendir(folder);
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') each(std::string(entry->d_name));
    ::closedir(dir);
    return true;
  };
  scan("/proc/self/task", [&](const std::string& task) {
    const std::string path = "/proc/self/task/" + task + "/children";
    if (::access(path.c_str(), R_OK) != 0) return;
    listed = true;
    for (const pid_t pid : pids_in(small_proc_file(path))) children.push_back(pid);
  });
  if (listed) return children;
  scan("/proc", [&](const std::string& pid) {
    const std::string stat = small_proc_file("/proc/" + pid + "/stat");
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) return;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + after_name + 1, " %c %d", &state, &parent) == 2 && parent == self)
      children.push_back(static_cast<pid_t>(std::atoi(pid.c_str())));
  });
  return children;
}

// Collects a child of the program that has ended, without waiting; true once it is gone.
bool collected(pid_t pid) {
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

// Ends the readings' leftovers among the program's children, each waited for (a killed
// leftover's own leftovers then come to the program in turn, and the sweep looks again until
// it finds none), and follows the user's work's leftovers until they end on their own: an
// ended process no longer shows its environment, so each is noted while it still runs and
// collected by a later sweep. At the program's exit (`exiting`) every reading's leftover is
// ended, open or not, and nothing waits.
void sweep_left_behind(bool exiting) {
  auto& all = runs();
  std::unique_lock sweep(all.sweeping, std::defer_lock);
  if (exiting) {
    (void)sweep.try_lock();  // the exit never waits for a sweep under way
  } else {
    sweep.lock();
    std::erase_if(all.followed, collected);
  }
  // Asked for each process as it is met, never from a copy taken before the walk: a run opened
  // by another thread during the sweep has a child the copy would not know, and that child,
  // a reading still wanted, would be ended as a leftover.
  const auto is_open = [&all](std::uint64_t run) {
    std::lock_guard lock(all.mutex);
    return all.open.count(run) != 0;
  };
  for (bool ended_one = true; ended_one;) {
    ended_one = false;
    for (const pid_t pid : own_children()) {
      if (!exiting && all.followed.count(pid) != 0) continue;
      const auto mark = mark_of(pid);
      if (!mark || (is_open(mark->run) && !(exiting && mark->reading))) continue;
      if (!mark->reading) {
        if (!exiting && !collected(pid)) all.followed.insert(pid);
        continue;
      }
      if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      if (exiting) continue;
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ended_one = true;
    }
  }
}

// The run's child has been reaped: its mark now names only what it left behind.
void close_run(std::uint64_t id) {
  if (id == 0) return;
  {
    auto& all = runs();
    std::lock_guard lock(all.mutex);
    all.open.erase(id);
  }
  sweep_left_behind(false);
}

// True once the child has exited, leaving it unreaped; `block` waits for that.
bool has_exited(pid_t pid, bool block) {
  for (;;) {
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    if (r == 0) return info.si_pid == pid;
    if (errno != EINTR) return true;  // nothing to wait for any more
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::optional<int> exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

void wait_for(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

core::Result<Pipe> open_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return core::fail(core::system_error_text(errno));
  return Pipe{fds[0], fds[1]};
}

inline constexpr int kNullStream = -1;
// A stream left as the program's own.
inline constexpr int kInheritedStream = -2;

// What a child becomes between fork and exec, worked out before the fork: in a child of a
// program with many threads only async-signal-safe calls may run, so nothing there allocates.
struct Launch {
  std::string path;  // the file to execute, found on PATH beforehand
  std::vector<char*> argv;
  std::vector<char*> environment;
  std::array<int, 3> streams{kNullStream, kNullStream, kNullStream};
  const char* working_dir = nullptr;
  bool dies_with_program = false;    // a reading: PR_SET_PDEATHSIG
  bool ignores_broken_pipe = false;  // the user's work
  pid_t program = 0;                 // the program's process id, for the check that it is still there
  // The run's mark, first in the environment; held apart so a move of the launch keeps the
  // environment's pointer to it valid.
  std::shared_ptr<const std::string> mark;
};

Launch prepare_launch(const core::HiddenCommand& command, const std::array<int, 3>& streams, ChildKind kind,
                      std::uint64_t run) {
  Launch launch;
  launch.mark = std::make_shared<const std::string>(mark_entry({kind == ChildKind::reading, run}));
  // A bare name is found on the absolute folders of PATH only (find_program), never by a
  // search of the system's own, which takes an empty element for the current folder.
  launch.path = find_program_on_path(command.program).value_or(std::string());
  launch.argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) launch.argv.push_back(const_cast<char*>(arg.c_str()));
  launch.argv.push_back(nullptr);
  launch.environment.push_back(const_cast<char*>(launch.mark->c_str()));
  for (char** entry = environ; entry && *entry; ++entry)
    if (core::passes_to_child(*entry, command) && !std::string_view(*entry).starts_with(kRunMarkName))
      launch.environment.push_back(*entry);
  launch.environment.push_back(nullptr);
  launch.streams = streams;
  if (command.working_dir) launch.working_dir = command.working_dir->c_str();
  launch.dies_with_program = kind == ChildKind::reading;
  launch.ignores_broken_pipe = kind == ChildKind::user_work || kind == ChildKind::visible;
  launch.program = ::getpid();
  return launch;
}

// Tells the parent why the child could not become the program, and ends it.
[[noreturn]] void fail_in_child(int report, int code) {
  while (::write(report, &code, sizeof code) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Whatever the program holds open beyond the three streams (descriptors it inherited from the
// desktop or the terminal, or opened itself without the close-on-exec flag) closes at the
// exec, so no child reads or writes them, nor keeps a pipe of someone else's open. The report
// pipe already has the flag and closes there too, which tells the parent the exec succeeded.
void keep_only_standard_streams() {
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Systems before close_range's flag: each possible number in turn.
  rlimit limit{};
  const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? std::min<rlim_t>(limit.rlim_cur, 1u << 20)
                         : (1u << 16);
  for (int fd = 3; fd < static_cast<int>(top); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The child's side: its own process group, default signal dispositions (SIGPIPE ignored for
// the user's work) and no signal blocked, the parent-death signal for a reading, its streams,
// its folder, then the program. Async-signal-safe calls only.
[[noreturn]] void become_program(const Launch& launch, int report) {
  // The report goes above the standard numbers too, where no stream put in place can take it.
  if (report < 3) report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
  if (report < 0) ::_exit(127);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  if (launch.ignores_broken_pipe) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::setpgid(0, 0) != 0) fail_in_child(report, errno);
  if (launch.dies_with_program) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(report, errno);
    // The program may have died before the signal was asked for: then nobody sends it.
    if (::getppid() != launch.program) ::_exit(127);
  }
  // Each source first goes above the standard numbers, so that putting one stream in place
  // never overwrites another's source, and a source that is already in place loses its
  // close-on-exec flag through dup2 like the others.
  std::array<int, 3> sources{};
  for (int target = 0; target < 3; ++target) {
    const int stream = launch.streams[target];
    if (stream == kInheritedStream) continue;
    sources[target] =
        stream == kNullStream ? ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC) : stream;
    if (sources[target] < 0) fail_in_child(report, errno);
    sources[target] = ::fcntl(sources[target], F_DUPFD_CLOEXEC, 3);
    if (sources[target] < 0) fail_in_child(report, errno);
  }
  for (int target = 0; target < 3; ++target) {
    if (launch.streams[target] == kInheritedStream) continue;
    if (::dup2(sources[target], target) < 0) fail_in_child(report, errno);
  }
  if (launch.working_dir && ::chdir(launch.working_dir) != 0) fail_in_child(report, errno);
  keep_only_standard_streams();
  ::execve(launch.path.c_str(), launch.argv.data(), launch.environment.data());
  fail_in_child(report, errno);
}

// Forks and executes the launch; answers 0 once the program runs (`pid` is set), else the
// error the child met. The answer waits for the exec, so the child leads its process group
// by the time it comes.
int fork_and_exec(const Launch& launch, pid_t& pid) {
  if (launch.path.empty()) return ENOENT;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t child = ::fork();
  if (child < 0) {
    const int code = errno;
    ::close(report[0]);
    ::close(report[1]);
    return code;
  }
  if (child == 0) {
    ::close(report[0]);
    become_program(launch, report[1]);
  }
  ::close(report[1]);
  int code = 0;
  ssize_t got;
  while ((got = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof code)) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return code;
  }
  pid = child;
  return 0;
}

// The one thread that starts every reading, living as long as the program. The kernel sends
// a child its parent-death signal when the THREAD that forked it ends, not when the process
// does, and the threads that ask for readings (pool workers, probe threads) come and go while
// their children may live on (a tool left to be reaped in the background, the app-server a
// probe keeps). Forked from here, a reading dies exactly when the program does. A new kept
// group is listed before the lock is let go, so an exit in between still finds it.
class ReadingLauncher {
 public:
  static ReadingLauncher& instance() {
    static ReadingLauncher* launcher = new ReadingLauncher;  // never ends while the program runs
    return *launcher;
  }

  int start(const Launch& launch, pid_t& pid) {
    Job job{&launch, &pid};
    std::unique_lock lock(mutex_);
    queue_.push_back(&job);
    wake_.notify_one();
    done_.wait(lock, [&] { return job.finished; });
    return job.result;
  }

 private:
  struct Job {
    const Launch* launch;
    pid_t* pid;
    int result = 0;
    bool finished = false;
  };

  ReadingLauncher() {
    std::thread([this] { serve(); }).detach();
  }

  [[noreturn]] void serve() {
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      job->result = start_kept(*job->launch, *job->pid);
      lock.lock();
      job->finished = true;
      done_.notify_all();
    }
  }

  static int start_kept(const Launch& launch, pid_t& pid) {
    std::lock_guard listing(kept_groups().mutex);
    const int result = fork_and_exec(launch, pid);
    if (result == 0) kept_groups().leaders.insert(pid);
    return result;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> queue_;
};

// Starts the program with its standard input, output and error on `streams` (kNullStream for
// /dev/null, kInheritedStream for the program's own), in a process group of its own so that a
// deadline can end whatever it started as well. A reading is started by the launcher and kept;
// anything else from the calling thread. Answers 0 or the system's error code.
int spawn_in_own_group(const core::HiddenCommand& command, const std::array<int, 3>& streams, ChildKind kind,
                       pid_t& pid, std::uint64_t run) {
  const Launch launch = prepare_launch(command, streams, kind, run);
  if (kind == ChildKind::reading) return ReadingLauncher::instance().start(launch, pid);
  return fork_and_exec(launch, pid);
}

// The user's program never shares the program's input and output, which in the headless host
// carry requests and answers: it reads /dev/null and writes both of its streams to the
// program's standard error (/dev/null when that is closed).
std::array<int, 3> visible_streams() {
  const bool has_error_stream = ::fcntl(STDERR_FILENO, F_GETFD) != -1;
  if (!has_error_stream) return {kNullStream, kNullStream, kNullStream};
  return {kNullStream, STDERR_FILENO, kInheritedStream};
}

}  // namespace

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}

Child::~Child() {
  close_fd(state_->out);
  close_fd(state_->err);
  if (!state_->waited) detach();
}

bool Child::read_output(std::string& out, std::string& err, std::optional<milliseconds> wait) {
  pollfd fds[2];
  nfds_t count = 0;
  if (state_->out >= 0) fds[count++] = {state_->out, POLLIN, 0};
  if (state_->err >= 0) fds[count++] = {state_->err, POLLIN, 0};
  if (count == 0) return false;
  if (::poll(fds, count, wait ? static_cast<int>(wait->count()) : -1) <= 0) return true;
  char buffer[65536];
  for (nfds_t i = 0; i < count; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const bool is_out = fds[i].fd == state_->out;
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0)
      (is_out ? out : err).append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      close_fd(is_out ? state_->out : state_->err);
  }
  return state_->out >= 0 || state_->err >= 0;
}

std::optional<ChildEnd> Child::try_wait() {
  if (state_->waited) return ChildEnd{};
  if (!has_exited(state_->pid, false)) return std::nullopt;
  if (state_->kept) release_group(state_->pid);
  int status = 0;
  const pid_t r = ::waitpid(state_->pid, &status, WNOHANG);
  if (r == state_->pid) {
    state_->waited = true;
    close_run(state_->run);
    return ChildEnd{exit_code_of(status)};
  }
  if (r < 0 && errno != EINTR) {  // nothing to wait for any more
    state_->waited = true;
    close_run(state_->run);
    return ChildEnd{};
  }
  return std::nullopt;
}

bool Child::has_ended() { return state_->waited || has_exited(state_->pid, false); }

void Child::close_output() {
  close_fd(state_->out);
  close_fd(state_->err);
}

ChildEnd Child::wait() {
  if (state_->waited) return ChildEnd{};
  has_exited(state_->pid, true);
  if (state_->kept) release_group(state_->pid);
  int status = 0;
  wait_for(state_->pid, status);
  state_->waited = true;
  close_run(state_->run);
  return ChildEnd{exit_code_of(status)};
}

void Child::kill_tree() {
  // The child leads its own process group, so this reaches whatever it started as well.
  ::kill(-state_->pid, SIGKILL);
  ::kill(state_->pid, SIGKILL);
  wait();
}

void Child::detach() {
  if (state_->waited) return;
  state_->waited = true;
  std::thread([pid = state_->pid, kept = state_->kept, run = state_->run] {
    has_exited(pid, true);
    if (kept) release_group(pid);
    int status = 0;
    wait_for(pid, status);
    close_run(run);
  }).detach();
}

core::Result<std::string> launch_program(const core::HiddenCommand& command) { return command.program; }

core::Status check_launch(const core::HiddenCommand&) { return core::ok_status(); }

void end_kept_children() {
  {
    auto& groups = kept_groups();
    std::lock_guard lock(groups.mutex);
    for (const pid_t leader : groups.leaders) ::kill(-leader, SIGKILL);
  }
  sweep_left_behind(true);
}

core::Result<std::unique_ptr<Child>> start_child(const core::HiddenCommand& command, ChildKind kind) {
  const bool capture = kind == ChildKind::reading || kind == ChildKind::user_work;
  Pipe out, err;
  if (capture) {
    auto made_out = open_pipe();
    if (!made_out) return core::Error{made_out.error()};
    out = *made_out;
    auto made_err = open_pipe();
    if (!made_err) {
      close_fd(out.read_end);
      close_fd(out.write_end);
      return core::Error{made_err.error()};
    }
    err = *made_err;
  }

  const std::array<int, 3> streams = capture ? std::array{kNullStream, out.write_end, err.write_end}
                                     : kind == ChildKind::visible ? visible_streams()
                                                                  : std::array{kNullStream, kNullStream, kNullStream};
  pid_t pid = -1;
  const std::uint64_t run = open_run();
  const int status = spawn_in_own_group(command, streams, kind, pid, run);
  close_fd(out.write_end);
  close_fd(err.write_end);
  if (status != 0) {
    close_fd(out.read_end);
    close_fd(err.read_end);
    close_run(run);
    return core::fail(core::system_error_text(status));
  }
  auto state = std::make_unique<Child::State>();
  *state = Child::State{pid, out.read_end, err.read_end, false, kind == ChildKind::reading, run};
  return std::make_unique<Child>(std::move(state));
}

}  // namespace ondra::core::os

// The interactive child is core's, declared in core/child_process.hpp; its system calls live
// here with the other children's.
namespace ondra::core {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

Result<std::unique_ptr<InteractiveChild>> InteractiveChild::start(const HiddenCommand& command) {
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  if (::pipe2(output, O_CLOEXEC) != 0) {
    const int saved = errno;
    ::close(input[0]);
    ::close(input[1]);
    return fail(system_error_text(saved));
  }
  pid_t pid = -1;
  const std::uint64_t run = os::open_run();
  const int status =
      os::spawn_in_own_group(command, {input[0], output[1], os::kNullStream}, os::ChildKind::reading, pid, run);
  ::close(input[0]);
  ::close(output[1]);
  if (status != 0) {
    ::close(input[1]);
    ::close(output[0]);
    os::close_run(run);
    return fail(system_error_text(status));
  }
  auto child = std::unique_ptr<InteractiveChild>(new InteractiveChild(pid, input[1], output[0]));
  child->run_ = run;
  return child;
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
    if (os::has_exited(pid_, false)) os::release_group(pid_);
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      reaped_ = true;
      os::close_run(run_);
      break;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

}  // namespace ondra::core
