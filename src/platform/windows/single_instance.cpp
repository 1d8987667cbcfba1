#include "platform/single_instance.hpp"

#include <string>
#include <thread>

#include "platform/windows/system_error.hpp"

// The object is a named mutex of the session; a later start hands its request to the running
// instance through a local named pipe of the same name in that session.
namespace ondra::platform {

namespace {

constexpr std::string_view kSessionPrefix = "Local\\";
constexpr std::string_view kShowRequest = "show\n";
// A later start waits this long at most for the running instance's pipe.
constexpr DWORD kExchangeBoundMs = 500;

std::wstring pipe_name(std::string_view name) {
  if (name.starts_with(kSessionPrefix)) name.remove_prefix(kSessionPrefix.size());
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + windows::wide(name) + L"-" + std::to_wstring(session);
}

// True when the request was handed to the running instance.
bool ask_running_instance_to_show(const std::wstring& pipe) {
  HANDLE channel = ::CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (channel == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_PIPE_BUSY &&
      ::WaitNamedPipeW(pipe.c_str(), kExchangeBoundMs))
    channel = ::CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (channel == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool sent =
      ::WriteFile(channel, kShowRequest.data(), static_cast<DWORD>(kShowRequest.size()), &written, nullptr) &&
      written == kShowRequest.size();
  ::CloseHandle(channel);
  return sent;
}

// Waits for one later start and reads its request; false when `stop` was set first.
bool serve_one(HANDLE pipe, HANDLE stop, bool& asked) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  asked = false;
  bool connected = ::ConnectNamedPipe(pipe, &overlapped) || ::GetLastError() == ERROR_PIPE_CONNECTED;
  if (!connected && ::GetLastError() == ERROR_IO_PENDING) {
    HANDLE events[2] = {overlapped.hEvent, stop};
    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
      ::CancelIo(pipe);
      ::CloseHandle(overlapped.hEvent);
      return false;
    }
    DWORD ignored = 0;
    connected = ::GetOverlappedResult(pipe, &overlapped, &ignored, FALSE);
  }
  if (connected) {
    char buffer[16] = {};
    DWORD received = 0;
    ::ResetEvent(overlapped.hEvent);
    if (!::ReadFile(pipe, buffer, sizeof buffer - 1, &received, &overlapped) && ::GetLastError() == ERROR_IO_PENDING) {
      if (::WaitForSingleObject(overlapped.hEvent, kExchangeBoundMs) == WAIT_OBJECT_0)
        ::GetOverlappedResult(pipe, &overlapped, &received, FALSE);
      else
        ::CancelIo(pipe);
    }
    asked = std::string_view(buffer, received) == kShowRequest;
  }
  ::DisconnectNamedPipe(pipe);
  ::CloseHandle(overlapped.hEvent);
  return true;
}

}  // namespace

struct InstanceGuard::State {
  std::string channel_problem;
  HANDLE mutex = nullptr;
  HANDLE pipe = INVALID_HANDLE_VALUE;  // invalid when the channel could not be opened; the guard still holds
  HANDLE stop = nullptr;
  std::thread server;
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}

InstanceGuard::~InstanceGuard() {
  if (state_->server.joinable()) {
    ::SetEvent(state_->stop);
    state_->server.join();
  }
  if (state_->stop) ::CloseHandle(state_->stop);
  if (state_->pipe != INVALID_HANDLE_VALUE) ::CloseHandle(state_->pipe);
  ::CloseHandle(state_->mutex);
}

const std::string& InstanceGuard::channel_problem() const { return state_->channel_problem; }

void InstanceGuard::serve_show_requests(std::function<void()> show) {
  if (state_->pipe == INVALID_HANDLE_VALUE || state_->server.joinable()) return;
  state_->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!state_->stop) return;
  state_->server = std::thread([pipe = state_->pipe, stop = state_->stop, show = std::move(show)] {
    bool asked = false;
    while (serve_one(pipe, stop, asked))
      if (asked) show();
  });
}

GuardOutcome single_instance_guard(std::string_view name) {
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, windows::wide(name).c_str());
  if (!mutex)
    return GuardOutcome{nullptr, false,
                        "o objeto de instância única não pôde ser criado: " + windows::last_error_text() + "."};
  const std::wstring pipe = pipe_name(name);
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    if (ask_running_instance_to_show(pipe)) return GuardOutcome{nullptr, true, {}};
    return GuardOutcome{nullptr, true,
                        "o Ondra já está em execução, mas não recebeu o pedido para mostrar a janela: " +
                            windows::last_error_text() + "."};
  }
  auto state = std::make_unique<InstanceGuard::State>();
  state->mutex = mutex;
  // The first instance of the name, so nobody else can have taken it first, and local only.
  state->pipe =
      ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64, 0, nullptr);
  if (state->pipe == INVALID_HANDLE_VALUE)
    state->channel_problem = "o canal da instância única não pôde ser aberto: " + windows::last_error_text();
  return GuardOutcome{std::make_unique<InstanceGuard>(std::move(state)), false, {}};
}

}  // namespace ondra::platform
