#include "platform/child_processes.hpp"

#include <algorithm>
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
  HANDLE job = nullptr;  // everything the child starts stays in it, so a kill reaches it all
  HANDLE out = nullptr;
  HANDLE err = nullptr;
  bool waited = false;
};

namespace {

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
  close_handle(state_->job);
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
    std::this_thread::sleep_for(
        wait ? std::min(kPipePollStep, std::chrono::duration_cast<milliseconds>(until - now)) : kPipePollStep);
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

core::Result<std::unique_ptr<Child>> start_child(const core::HiddenCommand& command, bool capture) {
  auto line = core::windows_command_line(command.program, command.args);
  if (!line) return core::Error{line.error()};
  std::wstring command_line = wide(*line);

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

  InheritedHandles inherited(capture ? std::vector<HANDLE>{nul, out.write_end, err.write_end} : std::vector<HANDLE>{nul});
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = out.write_end;
  startup.StartupInfo.hStdError = err.write_end;
  startup.lpAttributeList = inherited.list();
  const std::wstring folder = command.working_dir ? command.working_dir->native() : std::wstring();
  PROCESS_INFORMATION started{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | (startup.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL created = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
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
  state->job = ::CreateJobObjectW(nullptr, nullptr);
  if (state->job && !::AssignProcessToJobObject(state->job, started.hProcess)) close_handle(state->job);
  ::ResumeThread(started.hThread);
  ::CloseHandle(started.hThread);
  state->out = out.read_end;
  state->err = err.read_end;
  return std::make_unique<Child>(std::move(state));
}

}  // namespace ondra::platform
