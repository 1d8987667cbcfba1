#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/files.hpp"

// Linux has no session-wide named mutex: the object is a lock file in the user's runtime
// folder (private to the user and cleared at log-out), held with flock for the life of the
// process, and a local socket beside it through which a later start asks for the window.
namespace ondra::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSessionPrefix = "Local\\";
constexpr std::string_view kShowRequest = "show\n";

fs::path session_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') return runtime;
  return core::app_data_dir();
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

int listen_for_requests(const fs::path& path) {
  sockaddr_un address;
  if (!fill_socket_address(path, address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // A socket file left by an instance that crashed; we hold the lock, so nobody serves it.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  ::chmod(path.c_str(), 0600);
  return fd;
}

void ask_running_instance_to_show(const fs::path& path) {
  sockaddr_un address;
  if (!fill_socket_address(path, address)) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    [[maybe_unused]] auto written = ::send(fd, kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
}

}  // namespace

InstanceGuard::InstanceGuard(int lock_fd, int request_fd) : lock_fd_(lock_fd), request_fd_(request_fd) {}

InstanceGuard::~InstanceGuard() {
  if (request_fd_ >= 0) ::close(request_fd_);
  ::close(lock_fd_);
}

bool InstanceGuard::take_show_request() {
  if (request_fd_ < 0) return false;
  const int peer = ::accept4(request_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return false;
  // A well-behaved peer has written its few bytes before we look; never wait long for one that has not.
  pollfd readable{peer, POLLIN, 0};
  char buffer[16] = {};
  ssize_t received = 0;
  if (::poll(&readable, 1, 200) > 0) received = ::recv(peer, buffer, sizeof buffer - 1, 0);
  ::close(peer);
  return received > 0 && std::string_view(buffer, static_cast<std::size_t>(received)) == kShowRequest;
}

GuardOutcome single_instance_guard(std::string_view name) {
  const fs::path folder = session_folder();
  if (!core::create_folders(folder)) return {};
  const std::string file = object_file_name(name);
  const fs::path lock_path = folder / (file + ".lock");
  const fs::path socket_path = folder / (file + ".sock");
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return {};
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held_elsewhere = errno == EWOULDBLOCK;
    ::close(lock_fd);
    if (!held_elsewhere) return {};
    ask_running_instance_to_show(socket_path);
    return GuardOutcome{nullptr, true};
  }
  return GuardOutcome{std::make_unique<InstanceGuard>(lock_fd, listen_for_requests(socket_path)), false};
}

}  // namespace ondra::platform
