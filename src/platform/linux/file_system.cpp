#include "platform/file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/files.hpp"
#include "platform/linux/xdg_folders.hpp"

namespace ondra::platform {

namespace fs = std::filesystem;

core::Result<std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(core::system_error_text(errno));
  std::string content;
  // Read straight into room for the whole file: a large file grown chunk by chunk would be
  // copied again at every doubling.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      return core::fail(core::system_error_text(saved));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

namespace {

core::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(core::system_error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return core::ok_status();
}

bool is_private_folder_of_ours(const fs::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

core::Status write_whole_file(const fs::path& path, std::string_view bytes, bool flush) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return core::fail(core::system_error_text(errno));
  core::Status written = write_all(fd, bytes);
  if (written && flush && ::fsync(fd) != 0) written = core::fail(core::system_error_text(errno));
  if (::close(fd) != 0 && written) written = core::fail(core::system_error_text(errno));
  return written;
}

core::Status replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return core::fail(core::system_error_text(errno));
  return core::ok_status();
}

core::Status create_private_folders(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return core::ok_status();
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder)
    if (core::Status made = create_private_folders(parent); !made) return made;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return core::fail(core::system_error_text(errno));
  if (!fs::is_directory(folder, error)) return core::fail(core::system_error_text(ENOTDIR));
  return core::ok_status();
}

fs::path default_data_root() {
  if (auto data = linux_folders::xdg_base_folder("XDG_DATA_HOME", ".local/share")) return *data;
  // No home at all: a folder of our own under the temporary path, never a shared one. One
  // that someone else made first under that name is not used; a fresh unique one is.
  std::error_code ignored;
  const fs::path temp = fs::temp_directory_path(ignored);
  const fs::path named = temp / ("ondra-" + std::to_string(::geteuid()));
  ::mkdir(named.c_str(), 0700);
  if (is_private_folder_of_ours(named)) return named;
  std::string pattern = (temp / "ondra-XXXXXX").string();
  if (::mkdtemp(pattern.data())) return pattern;
  return "/dev/null/ondra";  // nowhere private is left: every write fails rather than going somewhere shared
}

}  // namespace ondra::platform
