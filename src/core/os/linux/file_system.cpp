#include "core/os/file_system.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/files.hpp"
#include "core/os/linux/xdg_folders.hpp"
#include "core/time.hpp"

namespace ondra::core::os {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor when it goes out of scope.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, so that a failure of the close itself is seen.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_ = -1;
};

core::Status errno_failure() { return core::fail(core::system_error_text(errno)); }

core::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_failure();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return core::ok_status();
}

bool is_private_folder_of_ours(const fs::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

bool clear_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

core::Result<std::string> read_all(int fd, std::uint64_t expected, std::uint64_t max_bytes,
                                   void (*prepare_buffer)(void*, std::size_t)) {
  std::string content;
  // Read straight into room for the whole file: a large file grown chunk by chunk would be
  // copied again at every doubling.
  if (expected > 0) {
    content.reserve(static_cast<std::size_t>(expected) + 1);
    if (prepare_buffer) prepare_buffer(content.data(), content.capacity());
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(core::system_error_text(errno));
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
    // A file that grew past the cap while it was read (or a kernel file that reports no size).
    if (content.size() > max_bytes) return core::fail(std::string(core::kFileTooLargeText));
  }
}

// The folder a data file lives in, opened without following a link in its place: it must be
// the user's own, and is made private when others may open it. A folder that is a link or is
// another user's is refused, and nothing is written into it.
core::Result<Descriptor> open_folder_of_ours(const fs::path& folder) {
  const fs::path named = folder.empty() ? fs::path(".") : folder;
  Descriptor dir(::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) {
    struct stat own {};
    if (::lstat(named.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
      return core::fail(core::data_folder_is_link_text(folder));
    return core::fail(core::system_error_text(errno));
  }
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0) return core::fail(core::system_error_text(errno));
  if (info.st_uid != ::geteuid()) return core::fail(core::data_folder_not_ours_text(folder));
  if ((info.st_mode & 077) != 0 && ::fchmod(dir.get(), info.st_mode & 0700) != 0)
    return core::fail(core::system_error_text(errno));
  return dir;
}

// Renames whatever is at `name` to a sibling that names the moment it was set aside, never
// replacing anything already there. A link is moved as itself.
core::Status set_aside(int dir, const std::string& name) {
  const std::string stem = name + ".posto-de-lado-" + std::to_string(core::now_unix_ms());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string aside = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
    if (::renameat2(dir, name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE) == 0) return core::ok_status();
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return errno_failure();
    // A file system without the no-replace rename: a name nothing holds is looked for first.
    struct stat taken {};
    if (::fstatat(dir, aside.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (::renameat(dir, name.c_str(), dir, aside.c_str()) == 0) return core::ok_status();
    return errno_failure();
  }
  return core::fail(core::system_error_text(EEXIST));
}

// Takes away a file or link left at `name` (a link as itself, never what it points to).
// Whatever cannot be unlinked (a folder, left by a crash or planted) is set aside under a
// sibling name, never entered nor deleted, so it never blocks the save.
core::Status clear_name(int dir, const std::string& name) {
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return core::ok_status();
  return set_aside(dir, name);
}

// A new file at `name`, made here and private from its first byte. Whatever lay there (left by
// a crash, or planted) is never opened.
core::Result<Descriptor> create_private_file(int dir, const std::string& name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (core::Status cleared = clear_name(dir, name); !cleared) return core::fail(cleared.error());
    Descriptor file(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.valid()) {
      // The creation mask may have taken bits away; the owner reads and writes it.
      if (::fchmod(file.get(), 0600) != 0) return core::fail(core::system_error_text(errno));
      return file;
    }
    if (errno != EEXIST) return core::fail(core::system_error_text(errno));
  }
  return core::fail(core::system_error_text(EEXIST));
}

core::Status write_flushed_and_close(Descriptor file, std::string_view bytes) {
  core::Status written = write_all(file.get(), bytes);
  if (written && ::fsync(file.get()) != 0) written = errno_failure();
  if (!file.close() && written) written = errno_failure();
  return written;
}

core::Status worded(std::string_view before, const core::Status& failed) {
  return core::fail(std::string(before) + failed.error());
}

core::Status save_in_folder(int dir, const std::string& name, std::string_view bytes, const core::SaveSteps& steps) {
  const std::string temporary = name + ".tmp";
  auto file = create_private_file(dir, temporary);
  if (!file) return core::fail(std::string(steps.writing_failed) + file.error());
  if (core::Status written = write_flushed_and_close(std::move(*file), bytes); !written) {
    (void)::unlinkat(dir, temporary.c_str(), 0);
    return worded(steps.writing_failed, written);
  }
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    const core::Status failed = errno_failure();
    if (!steps.keep_temporary_after_failed_rename) (void)::unlinkat(dir, temporary.c_str(), 0);
    return worded(steps.renaming_failed, failed);
  }
  (void)::fsync(dir);  // the rename itself on the disk
  return core::ok_status();
}

// Only a regular file of the user's own with no other name is appended to: through a second
// name the bytes would land in a file outside the data folder.
bool is_appendable(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

enum class Found { missing, planted, ours };

struct AppendTarget {
  Found found = Found::missing;
  Descriptor file;
};

// Opens `name` for appending when it is appendable. It is looked at before it is opened, so a
// device or FIFO is never opened at all, and again once open, in case it was swapped between.
core::Result<AppendTarget> open_for_append(int dir, const std::string& name) {
  struct stat before {};
  if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return AppendTarget{};
    return core::fail(core::system_error_text(errno));
  }
  if (!is_appendable(before)) return AppendTarget{Found::planted, {}};
  Descriptor file(::openat(dir, name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) return AppendTarget{};
    if (errno == ELOOP || errno == ENXIO || errno == EACCES || errno == EPERM || errno == EISDIR)
      return AppendTarget{Found::planted, {}};
    return core::fail(core::system_error_text(errno));
  }
  struct stat now {};
  if (::fstat(file.get(), &now) != 0) return core::fail(core::system_error_text(errno));
  if (!is_appendable(now) || now.st_ino != before.st_ino || now.st_dev != before.st_dev)
    return AppendTarget{Found::planted, {}};
  if (!clear_nonblocking(file.get())) return core::fail(core::system_error_text(errno));
  // A file made by an older version may be readable by others.
  if ((now.st_mode & 077) != 0 && ::fchmod(file.get(), 0600) != 0) return core::fail(core::system_error_text(errno));
  return AppendTarget{Found::ours, std::move(file)};
}

struct OpenRegularFile {
  Descriptor fd;
  std::uint64_t size = 0;
};

// Looked at first, so that a device is never opened; a FIFO put there between the look and
// the open does not block it (O_NONBLOCK) and is refused once open.
core::Result<OpenRegularFile> open_regular_file(const fs::path& path, bool follow_link) {
  struct stat named {};
  if ((follow_link ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named)) != 0)
    return core::fail(core::system_error_text(errno));
  if (!S_ISREG(named.st_mode)) return core::fail(std::string(core::kNotARegularFileText));
  const int no_follow = follow_link ? 0 : O_NOFOLLOW;
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | no_follow));
  if (!fd.valid()) return core::fail(core::system_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return core::fail(core::system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return core::fail(std::string(core::kNotARegularFileText));
  if (!clear_nonblocking(fd.get())) return core::fail(core::system_error_text(errno));
  return OpenRegularFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace

core::Result<std::string> read_whole_file(const fs::path& path, std::uint64_t max_bytes, bool follow_link,
                                          void (*prepare_buffer)(void*, std::size_t)) {
  auto file = open_regular_file(path, follow_link);
  if (!file) return core::fail(file.error());
  if (file->size > max_bytes) return core::fail(std::string(core::kFileTooLargeText));
  return read_all(file->fd.get(), file->size, max_bytes, prepare_buffer);
}

core::Result<std::uint64_t> read_file_pieces(const fs::path& path, bool follow_link, std::uint64_t from_end,
                                             const EachPiece& each) {
  auto file = open_regular_file(path, follow_link);
  if (!file) return core::fail(file.error());
  const Descriptor& fd = file->fd;
  const std::uint64_t size = file->size;
  const std::uint64_t start = from_end > 0 && size > from_end ? size - from_end : 0;
  if (start > 0 && ::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0)
    return core::fail(core::system_error_text(errno));
  char buffer[65536];
  for (std::uint64_t offset = start;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(core::system_error_text(errno));
    if (n == 0 || !each(std::string_view(buffer, static_cast<std::size_t>(n)), offset)) return start;
    offset += static_cast<std::uint64_t>(n);
  }
}

core::Status write_whole_file(const fs::path& path, std::string_view bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd.valid()) return errno_failure();
  core::Status written = write_all(fd.get(), bytes);
  if (!fd.close() && written) written = errno_failure();
  return written;
}

core::Status save_whole_file(const fs::path& path, std::string_view bytes, const core::SaveSteps& steps) {
  auto dir = open_folder_of_ours(path.parent_path());
  if (!dir) return core::fail(std::string(steps.writing_failed) + dir.error());
  return save_in_folder(dir->get(), path.filename().string(), bytes, steps);
}

core::Status append_to_file(const fs::path& path, std::string_view bytes) {
  auto dir = open_folder_of_ours(path.parent_path());
  if (!dir) return core::fail(dir.error());
  const std::string name = path.filename().string();
  auto target = open_for_append(dir->get(), name);
  if (!target) return core::fail(target.error());
  if (target->found == Found::ours) return write_all(target->file.get(), bytes);
  if (target->found == Found::planted)
    if (core::Status aside = set_aside(dir->get(), name); !aside) return aside;
  return save_in_folder(dir->get(), name, bytes, {});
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

}  // namespace ondra::core::os
