#include "core/os/child_processes.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/os/batch_command_line.hpp"
#include "core/os/windows/system_error.hpp"

namespace ondra::core::os {

using std::chrono::milliseconds;
using windows::error_text;
using windows::last_error_text;
using windows::wide;

struct Child::State {
  HANDLE process = nullptr;
  // Everything the child starts stays in it, so a kill reaches it all. A reading's ends
  // whatever is left in it when it is closed, and it is among the kept jobs until then.
  HANDLE job = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
  bool waited = false;
};

namespace {

// The jobs of the children the program still runs. A job leaves the list before its handle
// is closed, so the exit never terminates a handle that no longer names it.
struct KeptJobs {
  std::mutex mutex;
  std::set<HANDLE> jobs;
};

KeptJobs& kept_jobs() {
  static KeptJobs* jobs = new KeptJobs;  // outlives every thread that still ends a run at exit
  return *jobs;
}

void release_job(HANDLE& job) {
  if (!job) return;
  {
    auto& kept = kept_jobs();
    std::lock_guard lock(kept.mutex);
    kept.jobs.erase(job);
  }
  ::CloseHandle(job);
  job = nullptr;
}

// A reading's job ends every process in it when its last handle closes: when the program
// ends, however it ends, the system closes the handle and nothing of the reading outlives it.
// The user's work gets a job without that limit: it still holds whatever the work starts, so
// a deadline ends it all, but the program's end leaves it running.
enum class JobEnd { with_its_handle, on_its_own };

HANDLE make_job(JobEnd end) {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (!job || end == JobEnd::on_its_own) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

std::optional<std::wstring> folder_from(UINT(WINAPI* read)(LPWSTR, UINT)) {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = read(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) return std::nullopt;
    if (length < folder.size()) {
      folder.resize(length);
      return folder;
    }
    folder.resize(length);
  }
}

bool is_bare_name(const std::string& program) { return program.find_first_of("\\/:") == std::string::npos; }

// The program's environment less the withheld variables the command does not ask for, as a
// block for CreateProcessW; nothing when no entry is left out, so the child inherits it as is.
std::optional<std::wstring> child_environment(const core::HiddenCommand& command) {
  wchar_t* own = ::GetEnvironmentStringsW();
  if (!own) return std::nullopt;
  std::wstring block;
  bool left_out = false;
  for (const wchar_t* entry = own; *entry; entry += std::wcslen(entry) + 1) {
    if (!core::passes_to_child(windows::narrow(entry), command)) {
      left_out = true;
      continue;
    }
    block.append(entry);
    block.push_back(L'\0');
  }
  ::FreeEnvironmentStringsW(own);
  if (!left_out) return std::nullopt;
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

constexpr milliseconds kPipePollStep{5};

void close_handle(HANDLE& handle) {
  if (handle) ::CloseHandle(handle);
  handle = nullptr;
}

// Appends what the pipe holds now; closes it once the child's end is gone.
bool read_available(HANDLE& pipe, std::string& sink) {
  if (!pipe) return false;
  DWORD available = 0;
  if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
    close_handle(pipe);
    return false;
  }
  if (available == 0) return false;
  std::string buffer(std::min<DWORD>(available, 65536), '\0');
  DWORD read = 0;
  if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
    close_handle(pipe);
    return false;
  }
  sink.append(buffer.data(), read);
  return read > 0;
}

std::optional<int> exit_code_of(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return std::nullopt;
  return static_cast<int>(code);
}

struct Pipe {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
};

core::Result<Pipe> open_pipe(SECURITY_ATTRIBUTES& inheritable) {
  Pipe pipe;
  if (!::CreatePipe(&pipe.read_end, &pipe.write_end, &inheritable, 0)) return core::fail(last_error_text());
  ::SetHandleInformation(pipe.read_end, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

// Only the handles named here reach the child, whatever other threads are starting at the
// same moment: an inherited pipe end elsewhere would keep our pipes from ever closing.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ready_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
             ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritedHandles() {
    if (ready_) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return ready_ ? list_ : nullptr; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ready_ = false;
};

}  // namespace

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}

Child::~Child() {
  close_handle(state_->out);
  close_handle(state_->err);
  close_handle(state_->process);
  release_job(state_->job);
}

bool Child::read_output(std::string& out, std::string& err, std::optional<milliseconds> wait) {
  const auto until = std::chrono::steady_clock::now() + wait.value_or(milliseconds(0));
  for (;;) {
    const bool got_out = read_available(state_->out, out);
    const bool got_err = read_available(state_->err, err);
    const bool open = state_->out || state_->err;
    if (got_out || got_err || !open) return open;
    const auto now = std::chrono::steady_clock::now();
    if (wait && now >= until) return true;
    std::this_thread::sleep_for(wait ? std::min(kPipePollStep, std::chrono::duration_cast<milliseconds>(until - now))
                                     : kPipePollStep);
  }
}

bool Child::has_ended() { return state_->waited || ::WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0; }

void Child::close_output() {
  close_handle(state_->out);
  close_handle(state_->err);
}

std::optional<ChildEnd> Child::try_wait() {
  if (::WaitForSingleObject(state_->process, 0) != WAIT_OBJECT_0) return std::nullopt;
  state_->waited = true;
  return ChildEnd{exit_code_of(state_->process)};
}

ChildEnd Child::wait() {
  ::WaitForSingleObject(state_->process, INFINITE);
  state_->waited = true;
  return ChildEnd{exit_code_of(state_->process)};
}

void Child::kill_tree() {
  if (!state_->job || !::TerminateJobObject(state_->job, 1)) ::TerminateProcess(state_->process, 1);
  ::WaitForSingleObject(state_->process, INFINITE);
  state_->waited = true;
}

// Windows keeps nothing of an ended child that a parent must collect.
void Child::detach() { state_->waited = true; }

core::Result<std::string> launch_program(const core::HiddenCommand& command) {
  const auto tool_folder = is_bare_name(command.program) ? core::windows_tool_folder(command.program) : std::nullopt;
  if (!tool_folder) return command.program;
  const auto folder =
      folder_from(*tool_folder == core::WindowsToolFolder::system ? ::GetSystemDirectoryW : ::GetWindowsDirectoryW);
  if (!folder) return core::fail(last_error_text());
  // PowerShell is not in the system folder itself but in its own folder below it.
  if (command.program == "powershell.exe")
    return windows::narrow(*folder) + "\\WindowsPowerShell\\v1.0\\powershell.exe";
  return windows::narrow(*folder) + "\\" + command.program;
}

void end_kept_children() {
  auto& kept = kept_jobs();
  std::lock_guard lock(kept.mutex);
  for (HANDLE job : kept.jobs) ::TerminateJobObject(job, 1);
}

namespace {

// What starting a command needs, worked out once: its command line, the file to start when
// its full path is known (so nothing searches for it), and its environment.
struct Launch {
  std::wstring command_line;
  std::optional<std::wstring> application;
  std::optional<std::wstring> environment;
};

// A batch file is started as what Windows would run for it, cmd.exe from the system folder,
// with the command line built for cmd.exe: left to CreateProcessW, it would be handed on with
// the arguments quoted for other programs, which cmd.exe reads as commands of its own.
core::Result<Launch> prepare_batch_launch(const std::string& script, const core::HiddenCommand& command) {
  auto line = batch_command_line(script, command.args);
  if (!line) return core::Error{line.error()};
  const auto folder = folder_from(::GetSystemDirectoryW);
  if (!folder) return core::fail(last_error_text());
  return Launch{wide(*line), *folder + L"\\cmd.exe", child_environment(command)};
}

core::Result<Launch> prepare_launch(const core::HiddenCommand& command) {
  auto program = launch_program(command);
  if (!program) return core::Error{program.error()};
  if (is_batch_file(*program)) return prepare_batch_launch(*program, command);
  auto line = core::windows_command_line(*program, command.args);
  if (!line) return core::Error{line.error()};
  Launch launch{wide(*line), std::nullopt, child_environment(command)};
  if (*program != command.program) launch.application = wide(*program);
  return launch;
}

// Starts a hidden child suspended, with `input`, `output` and `error` as its standard handles
// and the only ones it inherits. The caller resumes it once it is accounted for.
core::Result<PROCESS_INFORMATION> create_hidden_suspended(Launch& launch, const core::HiddenCommand& command,
                                                          HANDLE input, HANDLE output, HANDLE error) {
  std::vector<HANDLE> handles{input};
  for (HANDLE handle : {output, error})
    if (std::find(handles.begin(), handles.end(), handle) == handles.end()) handles.push_back(handle);
  InheritedHandles inherited(std::move(handles));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = inherited.list();
  const std::wstring folder = command.working_dir ? command.working_dir->native() : std::wstring();
  PROCESS_INFORMATION started{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED |
                      (startup.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                      (launch.environment ? CREATE_UNICODE_ENVIRONMENT : 0);
  if (!::CreateProcessW(launch.application ? launch.application->c_str() : nullptr, launch.command_line.data(), nullptr,
                        nullptr, TRUE, flags, launch.environment ? launch.environment->data() : nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started))
    return core::fail(last_error_text());
  return started;
}

// A new kept job holding `process`, which was started suspended: it is kept before it runs a
// single instruction, so the program's exit ends it and whatever it starts. None where the
// system refuses a job.
HANDLE keep_in_new_job(HANDLE process) {
  auto& kept = kept_jobs();
  std::lock_guard lock(kept.mutex);
  HANDLE job = make_job(JobEnd::with_its_handle);
  if (job && !::AssignProcessToJobObject(job, process)) close_handle(job);
  if (job) kept.jobs.insert(job);
  return job;
}

// A job of its own for the user's work, which `process` (started suspended) enters before it
// runs: not kept, so the program's exit does not end it. None where the system refuses a job.
HANDLE own_job(HANDLE process) {
  HANDLE job = make_job(JobEnd::on_its_own);
  if (job && !::AssignProcessToJobObject(job, process)) close_handle(job);
  return job;
}

bool has_own_standard_handles() {
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE own = ::GetStdHandle(which);
    if (own != nullptr && own != INVALID_HANDLE_VALUE) return true;
  }
  return false;
}

// The streams handed to the user's program, inheritable: the null device for its input, and
// for its output and error a copy of the program's standard error (the null device where it
// has none).
struct VisibleStreams {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  VisibleStreams() = default;
  VisibleStreams(const VisibleStreams&) = delete;
  VisibleStreams& operator=(const VisibleStreams&) = delete;
  ~VisibleStreams() {
    if (output && output != input) ::CloseHandle(output);
    if (input) ::CloseHandle(input);
  }
  std::vector<HANDLE> handles() const {
    if (!input) return {};
    if (output == input) return {input};
    return {input, output};
  }
};

core::Status open_visible_streams(VisibleStreams& streams) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return core::fail(last_error_text());
  streams.input = nul;
  streams.output = nul;
  const HANDLE own_error = ::GetStdHandle(STD_ERROR_HANDLE);
  HANDLE copy = nullptr;
  if (own_error != nullptr && own_error != INVALID_HANDLE_VALUE &&
      ::DuplicateHandle(::GetCurrentProcess(), own_error, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    streams.output = copy;
  return core::ok_status();
}

// The user's program gets a console of its own (for a program without a console window the
// flag changes nothing), never the program's. Where the program has standard handles (the
// headless host, whose input and output carry its requests and answers), the child inherits
// none of them: it reads the null device and writes to the program's standard error, so that
// it can neither take a request nor print into the answers. Where the program has none (the
// desktop program), the child keeps its own console's streams, in which the user answers it.
core::Result<std::unique_ptr<Child>> start_visible(const core::HiddenCommand& command, Launch& launch) {
  VisibleStreams streams;
  if (has_own_standard_handles()) {
    auto opened = open_visible_streams(streams);
    if (!opened) return core::Error{opened.error()};
  }
  std::optional<InheritedHandles> inherited;
  if (streams.input) inherited.emplace(streams.handles());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  const bool inherits = inherited && inherited->list();
  if (inherits) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.input;
    startup.StartupInfo.hStdOutput = streams.output;
    startup.StartupInfo.hStdError = streams.output;
    startup.lpAttributeList = inherited->list();
  }
  const DWORD flags = CREATE_NEW_CONSOLE | (inherits ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                      (launch.environment ? CREATE_UNICODE_ENVIRONMENT : 0);
  const std::wstring folder = command.working_dir ? command.working_dir->native() : std::wstring();
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(launch.application ? launch.application->c_str() : nullptr, launch.command_line.data(), nullptr,
                        nullptr, inherits ? TRUE : FALSE, flags,
                        launch.environment ? launch.environment->data() : nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started))
    return core::fail(last_error_text());
  ::CloseHandle(started.hThread);
  auto state = std::make_unique<Child::State>();
  state->process = started.hProcess;
  return std::make_unique<Child>(std::move(state));
}

}  // namespace

core::Status check_launch(const core::HiddenCommand& command) {
  auto launch = prepare_launch(command);
  if (!launch) return core::Error{launch.error()};
  return core::ok_status();
}

core::Result<std::unique_ptr<Child>> start_child(const core::HiddenCommand& command, ChildKind kind) {
  auto launch = prepare_launch(command);
  if (!launch) return core::Error{launch.error()};
  if (kind == ChildKind::visible) return start_visible(command, *launch);
  const bool capture = kind == ChildKind::reading || kind == ChildKind::user_work;

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return core::fail(last_error_text());
  Pipe out{nullptr, nul}, err{nullptr, nul};
  if (capture) {
    auto made_out = open_pipe(inheritable);
    auto made_err = made_out ? open_pipe(inheritable) : core::Result<Pipe>(core::Error{made_out.error()});
    if (!made_err) {
      if (made_out) {
        ::CloseHandle(made_out->read_end);
        ::CloseHandle(made_out->write_end);
      }
      ::CloseHandle(nul);
      return core::Error{made_err.error()};
    }
    out = *made_out;
    err = *made_err;
  }

  auto started = create_hidden_suspended(*launch, command, nul, out.write_end, err.write_end);
  ::CloseHandle(nul);
  if (capture) {
    ::CloseHandle(out.write_end);
    ::CloseHandle(err.write_end);
  }
  if (!started) {
    if (capture) {
      ::CloseHandle(out.read_end);
      ::CloseHandle(err.read_end);
    }
    return core::Error{started.error()};
  }

  auto state = std::make_unique<Child::State>();
  state->process = started->hProcess;
  if (kind == ChildKind::reading) state->job = keep_in_new_job(started->hProcess);
  if (kind == ChildKind::user_work) state->job = own_job(started->hProcess);
  ::ResumeThread(started->hThread);
  ::CloseHandle(started->hThread);
  state->out = out.read_end;
  state->err = err.read_end;
  return std::make_unique<Child>(std::move(state));
}

}  // namespace ondra::core::os

// The interactive child is core's, declared in core/child_process.hpp. Its pipe ends are kept
// as C runtime descriptors and its process by id, as the declaration holds them; the process
// and job handles sit in a table of their own until the child has been waited for.
namespace ondra::core {

using std::chrono::milliseconds;

namespace {

struct InteractiveHandles {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
};

struct InteractiveTable {
  std::mutex mutex;
  std::map<int, InteractiveHandles> children;
};

InteractiveTable& interactive_table() {
  static InteractiveTable* table = new InteractiveTable;  // outlives every thread at exit
  return *table;
}

InteractiveHandles handles_of(int pid) {
  auto& table = interactive_table();
  std::lock_guard lock(table.mutex);
  const auto found = table.children.find(pid);
  return found == table.children.end() ? InteractiveHandles{} : found->second;
}

}  // namespace

Result<std::unique_ptr<InteractiveChild>> InteractiveChild::start(const HiddenCommand& command) {
  auto launch = os::prepare_launch(command);
  if (!launch) return Error{launch.error()};

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return fail(os::windows::last_error_text());
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!::CreatePipe(&in_read, &in_write, &inheritable, 0) || !::CreatePipe(&out_read, &out_write, &inheritable, 0)) {
    const DWORD error = ::GetLastError();
    for (HANDLE handle : {nul, in_read, in_write})
      if (handle) ::CloseHandle(handle);
    return fail(os::windows::error_text(error));
  }
  // Our ends stay ours.
  ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

  auto started = os::create_hidden_suspended(*launch, command, in_read, out_write, nul);
  for (HANDLE handle : {nul, in_read, out_write}) ::CloseHandle(handle);
  if (!started) {
    ::CloseHandle(in_write);
    ::CloseHandle(out_read);
    return Error{started.error()};
  }
  const InteractiveHandles handles{started->hProcess, os::keep_in_new_job(started->hProcess)};
  const int pid = static_cast<int>(started->dwProcessId);
  {
    auto& table = interactive_table();
    std::lock_guard lock(table.mutex);
    table.children[pid] = handles;
  }
  ::ResumeThread(started->hThread);
  ::CloseHandle(started->hThread);
  const int input = ::_open_osfhandle(reinterpret_cast<intptr_t>(in_write), 0);
  const int output = ::_open_osfhandle(reinterpret_cast<intptr_t>(out_read), _O_RDONLY);
  return std::unique_ptr<InteractiveChild>(new InteractiveChild(pid, input, output));
}

InteractiveChild::~InteractiveChild() {
  close_input();
  if (output_ >= 0) ::_close(output_);
  if (!reaped_) {
    terminate();
    wait_for_exit(milliseconds(1000));
  }
}

Status InteractiveChild::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (input_ < 0) return fail("entrada fechada");
    DWORD written = 0;
    const auto pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(input_));
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!::WriteFile(pipe, bytes.data(), size, &written, nullptr)) return fail(os::windows::last_error_text());
    bytes.remove_prefix(written);
  }
  return ok_status();
}

// Anonymous pipes cannot be waited on, so the pipe is looked at every few milliseconds.
InteractiveChild::ReadOutcome InteractiveChild::read(std::string& sink, milliseconds wait) {
  if (output_ < 0) return ReadOutcome::ended;
  const auto pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(output_));
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return ReadOutcome::ended;
    if (available > 0) {
      std::string buffer(std::min<DWORD>(available, 65536), '\0');
      DWORD read = 0;
      if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
        return ReadOutcome::ended;
      sink.append(buffer.data(), read);
      return ReadOutcome::data;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return ReadOutcome::nothing_yet;
    std::this_thread::sleep_for(std::min(os::kPipePollStep, std::chrono::duration_cast<milliseconds>(until - now)));
  }
}

void InteractiveChild::close_input() {
  if (input_ >= 0) ::_close(input_);
  input_ = -1;
}

void InteractiveChild::terminate() {
  if (reaped_) return;
  const auto handles = handles_of(pid_);
  if (!handles.job || !::TerminateJobObject(handles.job, 1)) {
    if (handles.process) ::TerminateProcess(handles.process, 1);
  }
}

bool InteractiveChild::wait_for_exit(milliseconds bound) {
  if (reaped_) return true;
  auto handles = handles_of(pid_);
  if (handles.process && ::WaitForSingleObject(handles.process, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0)
    return false;
  {
    auto& table = interactive_table();
    std::lock_guard lock(table.mutex);
    table.children.erase(pid_);
  }
  os::close_handle(handles.process);
  os::release_job(handles.job);
  reaped_ = true;
  return true;
}

}  // namespace ondra::core
