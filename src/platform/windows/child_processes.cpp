#include "platform/child_processes.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/windows/system_error.hpp"

namespace ondra::platform {

using std::chrono::milliseconds;
using windows::error_text;
using windows::last_error_text;
using windows::wide;

struct Child::State {
  HANDLE process = nullptr;
  // Everything the child starts stays in it, so a kill reaches it all; it ends whatever is
  // left in it when it is closed, and it is among the kept jobs until then.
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

// A job that ends every process in it when its last handle closes: when the program ends,
// however it ends, the system closes the handle and nothing of a run outlives it.
HANDLE make_job() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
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
  return windows::narrow(*folder) + "\\" + command.program;
}

void end_kept_children() {
  auto& kept = kept_jobs();
  std::lock_guard lock(kept.mutex);
  for (HANDLE job : kept.jobs) ::TerminateJobObject(job, 1);
}

namespace {

// The program's own standard handles, copied so that the child may inherit them; null where
// the program has none (a program without a console).
struct OwnStandardHandles {
  OwnStandardHandles() {
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      HANDLE own = ::GetStdHandle(which[i]);
      if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
      if (::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copies[i], 0, TRUE,
                            DUPLICATE_SAME_ACCESS))
        present.push_back(copies[i]);
      else
        copies[i] = nullptr;
    }
  }
  ~OwnStandardHandles() {
    for (HANDLE copy : present) ::CloseHandle(copy);
  }
  HANDLE copies[3] = {nullptr, nullptr, nullptr};
  std::vector<HANDLE> present;
};

core::Result<std::unique_ptr<Child>> start_visible(const core::HiddenCommand& command, std::wstring& command_line,
                                                   const std::optional<std::wstring>& application,
                                                   std::optional<std::wstring>& environment) {
  // No creation flag changes how it shows: its own window, as the user expects of it. The
  // two that may be set say only how the start-up data and environment are written.
  OwnStandardHandles standard;
  InheritedHandles inherited(standard.present);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  const bool inherits = !standard.present.empty() && inherited.list();
  if (inherits) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard.copies[0];
    startup.StartupInfo.hStdOutput = standard.copies[1];
    startup.StartupInfo.hStdError = standard.copies[2];
    startup.lpAttributeList = inherited.list();
  }
  const DWORD flags = (inherits ? EXTENDED_STARTUPINFO_PRESENT : 0) | (environment ? CREATE_UNICODE_ENVIRONMENT : 0);
  const std::wstring folder = command.working_dir ? command.working_dir->native() : std::wstring();
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(application ? application->c_str() : nullptr, command_line.data(), nullptr, nullptr,
                        inherits ? TRUE : FALSE, flags, environment ? environment->data() : nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started))
    return core::fail(last_error_text());
  ::CloseHandle(started.hThread);
  auto state = std::make_unique<Child::State>();
  state->process = started.hProcess;
  return std::make_unique<Child>(std::move(state));
}

}  // namespace

core::Result<std::unique_ptr<Child>> start_child(const core::HiddenCommand& command, ChildKind kind) {
  auto program = launch_program(command);
  if (!program) return core::Error{program.error()};
  auto line = core::windows_command_line(*program, command.args);
  if (!line) return core::Error{line.error()};
  std::wstring command_line = wide(*line);
  // A tool's full path is also the file to start, so nothing searches for it.
  std::optional<std::wstring> application;
  if (*program != command.program) application = wide(*program);
  auto environment = child_environment(command);
  if (kind == ChildKind::visible) return start_visible(command, command_line, application, environment);
  const bool capture = kind == ChildKind::captured;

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

  InheritedHandles inherited(capture ? std::vector<HANDLE>{nul, out.write_end, err.write_end}
                                     : std::vector<HANDLE>{nul});
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = out.write_end;
  startup.StartupInfo.hStdError = err.write_end;
  startup.lpAttributeList = inherited.list();
  const std::wstring folder = command.working_dir ? command.working_dir->native() : std::wstring();
  PROCESS_INFORMATION started{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED |
                      (startup.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                      (environment ? CREATE_UNICODE_ENVIRONMENT : 0);
  const BOOL created = ::CreateProcessW(application ? application->c_str() : nullptr, command_line.data(), nullptr,
                                        nullptr, TRUE, flags, environment ? environment->data() : nullptr,
                                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started);
  const DWORD error = ::GetLastError();
  ::CloseHandle(nul);
  if (capture) {
    ::CloseHandle(out.write_end);
    ::CloseHandle(err.write_end);
  }
  if (!created) {
    if (capture) {
      ::CloseHandle(out.read_end);
      ::CloseHandle(err.read_end);
    }
    return core::fail(error_text(error));
  }

  auto state = std::make_unique<Child::State>();
  state->process = started.hProcess;
  if (capture) {
    // Kept before it runs a single instruction: the exit finds it from then on.
    auto& kept = kept_jobs();
    std::lock_guard lock(kept.mutex);
    state->job = make_job();
    if (state->job && !::AssignProcessToJobObject(state->job, started.hProcess)) close_handle(state->job);
    if (state->job) kept.jobs.insert(state->job);
  }
  ::ResumeThread(started.hThread);
  ::CloseHandle(started.hThread);
  state->out = out.read_end;
  state->err = err.read_end;
  return std::make_unique<Child>(std::move(state));
}

}  // namespace ondra::platform
