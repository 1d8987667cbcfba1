#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/files.hpp"

// Linux has no session-wide named mutex: the object is a lock file in the user's runtime
// folder (private to the user and cleared at log-out), held with flock for the life of the
// process, and a local socket beside it through which a later start asks for the window.
namespace ondra::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSessionPrefix = "Local\\";
constexpr std::string_view kShowRequest = "show\n";
// A later start waits this long at most to hand over its request, and the instance as long
// for the bytes of one: neither can hold the other up.
constexpr int kExchangeBoundMs = 500;

// Someone else's folder, or one that others can write, could hold a lock or a socket that
// is not ours, or let others replace ours. Answers why a folder is not fit, or nothing.
std::optional<std::string> private_folder_problem(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return core::system_error_text(errno);
  if (!S_ISDIR(info.st_mode)) return std::string("não é uma pasta");
  if (info.st_uid != ::geteuid()) return std::string("pertence a outro usuário");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string("outros usuários podem gravar nela");
  return std::nullopt;
}

std::string runtime_folder_problem(const char* runtime) {
  if (!runtime || !*runtime) return "a variável XDG_RUNTIME_DIR não está definida";
  const std::string named = "a pasta de execução \"" + std::string(runtime) + "\" (XDG_RUNTIME_DIR)";
  if (*runtime != '/') return named + " não é um caminho absoluto";
  return named + ": " + private_folder_problem(runtime).value_or("");
}

// The user's runtime folder, or else the program's own data folder, when one is private to
// the user; otherwise why neither is.
core::Result<fs::path> session_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/' && !private_folder_problem(runtime)) return fs::path(runtime);
  const fs::path own = core::app_data_dir();
  std::optional<std::string> own_problem;
  if (core::Status made = core::create_folders(own); !made)
    own_problem = made.error();
  else
    own_problem = private_folder_problem(own);
  if (!own_problem) return own;
  return core::fail(
      "não há uma pasta só do usuário para a trava de instância única: " + runtime_folder_problem(runtime) +
      "; a pasta de dados \"" + core::path_to_utf8(own) + "\": " + *own_problem + ".");
}

std::string object_file_name(std::string_view name) {
  if (name.starts_with(kSessionPrefix)) name.remove_prefix(kSessionPrefix.size());
  std::string file;
  for (char c : name) file += (c == '/' || c == '\\') ? '_' : c;
  return file;
}

bool fill_socket_address(const fs::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool fits_socket_address(const fs::path& path) {
  sockaddr_un address;
  return fill_socket_address(path, address);
}

// A local socket's path is limited to about a hundred bytes, less than a deep data folder
// takes. The socket then lives in a short folder of the user's own under /tmp, named after
// the lock it belongs to, so each lock folder (each session) keeps its own socket.
constexpr const char* kShortFolderParent = "/tmp";

std::string lock_key(const fs::path& lock_path) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: a name, not a secret
  for (unsigned char c : lock_path.string()) hash = (hash ^ c) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The short folder, made private to the user when missing; a folder of that name that is
// someone else's or that others can write is refused (it is not followed if it is a link).
core::Result<fs::path> short_private_folder() {
  const fs::path folder = fs::path(kShortFolderParent) / ("ondra-" + std::to_string(::geteuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return core::fail(core::system_error_text(errno));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return core::fail(core::system_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return core::fail(std::string("não é uma pasta"));
  if (info.st_uid != ::geteuid()) return core::fail(std::string("pertence a outro usuário"));
  if ((info.st_mode & 0077) != 0) return core::fail(std::string("outros usuários podem abri-la"));
  return folder;
}

// Where the socket of the lock `lock_path` lives; or why no place is fit.
core::Result<fs::path> socket_path_for(const fs::path& lock_path) {
  fs::path beside = lock_path;
  beside.replace_extension(".sock");
  if (fits_socket_address(beside)) return beside;
  auto folder = short_private_folder();
  if (!folder)
    return core::fail("a pasta curta \"" + std::string(kShortFolderParent) + "/ondra-" + std::to_string(::geteuid()) +
                      "\" para o canal da instância única: " + folder.error());
  return *folder / (lock_key(lock_path) + ".sock");
}

int listen_for_requests(const fs::path& path) {
  sockaddr_un address;
  if (!fill_socket_address(path, address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // A socket file left by an instance that crashed; we hold the lock, so nobody serves it.
  ::unlink(path.c_str());
  // Private from the moment bind creates it, not only after a chmod.
  const mode_t previous = ::umask(0177);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(previous);
  if (!bound || ::listen(fd, 16) != 0) {
    const int error_number = errno;
    ::close(fd);
    errno = error_number;
    return -1;
  }
  return fd;
}

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd wanted{fd, events, 0};
  int ready;
  while ((ready = ::poll(&wanted, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

// Hands the request to the running instance: 0, or the error that kept it from being handed
// over (ETIMEDOUT when the instance did not take it in time).
int ask_running_instance_to_show(const fs::path& path) {
  sockaddr_un address;
  if (!fill_socket_address(path, address)) return ENAMETOOLONG;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  // Non-blocking, so an instance whose queue is full (it is not accepting) is an error at
  // once rather than a wait with no end.
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  int error_number = connected ? 0 : errno;
  if (!connected && error_number == EINPROGRESS) connected = wait_for(fd, POLLOUT, kExchangeBoundMs);
  if (connected) {
    error_number = ETIMEDOUT;
    if (wait_for(fd, POLLOUT, kExchangeBoundMs)) {
      const ssize_t written = ::send(fd, kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL);
      error_number = written == static_cast<ssize_t>(kShowRequest.size()) ? 0 : (written < 0 ? errno : EIO);
    }
  }
  ::close(fd);
  return error_number == EINPROGRESS ? ETIMEDOUT : error_number;
}

// The instance that holds the lock opens its socket right after taking it; a later start that
// comes in between finds no socket yet (or the one a crashed instance left) and asks again
// for a while before it says that the instance cannot be reached.
constexpr auto kStartingInstanceBound = std::chrono::seconds(5);
constexpr auto kStartingInstanceRetry = std::chrono::milliseconds(50);

int ask_starting_instance_to_show(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + kStartingInstanceBound;
  for (;;) {
    const int error_number = ask_running_instance_to_show(path);
    const bool not_listening_yet = error_number == ENOENT || error_number == ECONNREFUSED;
    if (!not_listening_yet || std::chrono::steady_clock::now() >= deadline) return error_number;
    std::this_thread::sleep_for(kStartingInstanceRetry);
  }
}

bool read_show_request(int peer) {
  char buffer[16] = {};
  if (!wait_for(peer, POLLIN, kExchangeBoundMs)) return false;
  const ssize_t received = ::recv(peer, buffer, sizeof buffer - 1, MSG_DONTWAIT);
  return received > 0 && std::string_view(buffer, static_cast<std::size_t>(received)) == kShowRequest;
}

GuardOutcome lock_failure(const fs::path& lock_path, int error_number) {
  return GuardOutcome{nullptr, false,
                      "a trava de instância única \"" + core::path_to_utf8(lock_path) +
                          "\" não pôde ser aberta: " + core::system_error_text(error_number) + "."};
}

}  // namespace

struct InstanceGuard::State {
  std::string channel_problem;
  fs::path socket_path;  // ours while the lock is held
  int lock_fd = -1;
  int request_fd = -1;  // -1 when the channel could not be opened; the guard still holds
  int stop_read = -1;
  int stop_write = -1;
  std::thread server;
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}

InstanceGuard::~InstanceGuard() {
  if (state_->server.joinable()) {
    [[maybe_unused]] auto written = ::write(state_->stop_write, "x", 1);
    state_->server.join();
  }
  if (state_->request_fd >= 0) ::unlink(state_->socket_path.c_str());
  for (int fd : {state_->stop_read, state_->stop_write, state_->request_fd, state_->lock_fd})
    if (fd >= 0) ::close(fd);
}

const std::string& InstanceGuard::channel_problem() const { return state_->channel_problem; }

void InstanceGuard::serve_show_requests(std::function<void()> show) {
  if (state_->request_fd < 0 || state_->server.joinable()) return;
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return;
  state_->stop_read = stop[0];
  state_->stop_write = stop[1];
  state_->server = std::thread([listening = state_->request_fd, stopping = stop[0], show = std::move(show)] {
    for (;;) {
      pollfd fds[2] = {{listening, POLLIN, 0}, {stopping, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int peer = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      const bool asked = read_show_request(peer);
      ::close(peer);
      if (asked) show();
    }
  });
}

GuardOutcome single_instance_guard(std::string_view name) {
  const core::Result<fs::path> folder = session_folder();
  if (!folder) return GuardOutcome{nullptr, false, folder.error()};
  const fs::path lock_path = *folder / (object_file_name(name) + ".lock");
  const core::Result<fs::path> socket_path = socket_path_for(lock_path);
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return lock_failure(lock_path, errno);
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error_number = errno;
    ::close(lock_fd);
    if (error_number != EWOULDBLOCK) return lock_failure(lock_path, error_number);
    std::string problem = socket_path ? std::string() : socket_path.error();
    if (socket_path) {
      const int asked = ask_starting_instance_to_show(*socket_path);
      if (asked == 0) return GuardOutcome{nullptr, true, {}};
      problem = asked == ETIMEDOUT ? "não respondeu a tempo" : core::system_error_text(asked);
    }
    return GuardOutcome{
        nullptr, true, "o Ondra já está em execução, mas não recebeu o pedido para mostrar a janela: " + problem + "."};
  }
  auto state = std::make_unique<InstanceGuard::State>();
  state->lock_fd = lock_fd;
  if (socket_path) {
    state->socket_path = *socket_path;
    state->request_fd = listen_for_requests(*socket_path);
  }
  if (!socket_path)
    state->channel_problem = socket_path.error();
  else if (state->request_fd < 0)
    state->channel_problem =
        "o canal \"" + core::path_to_utf8(*socket_path) + "\" não pôde ser aberto: " + core::system_error_text(errno);
  return GuardOutcome{std::make_unique<InstanceGuard>(std::move(state)), false, {}};
}

}  // namespace ondra::platform
