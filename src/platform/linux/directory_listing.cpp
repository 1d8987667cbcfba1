#include "platform/directory_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text.hpp"

namespace ondra::platform {

namespace {

// The layout the kernel writes for getdents64.
struct KernelDirent {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short record_length;
  unsigned char type;
  char name[1];
};

// The kernel reads a path up to its first NUL, so a path that holds one would name another
// item than the one asked for.
bool names_nothing(const std::string& path) { return path.empty() || path.find('\0') != std::string::npos; }

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A directory on another device is a mount point: reported as one so walks stay on their
// own file system. A directory's own size is not listed, as on Windows.
EntryMetadata metadata_from_stat(const struct stat& info, dev_t parent_device) {
  EntryMetadata metadata;
  metadata.last_write_file_time = file_time_from_unix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  if (S_ISLNK(info.st_mode)) {
    metadata.attributes = kAttributeReparsePoint;
    metadata.reparse_tag = kReparseTagSymlink;
    metadata.size = static_cast<std::uint64_t>(info.st_size);
  } else if (S_ISDIR(info.st_mode)) {
    metadata.attributes = kAttributeDirectory;
    if (info.st_dev != parent_device) {
      metadata.attributes |= kAttributeReparsePoint;
      metadata.reparse_tag = kReparseTagMountPoint;
    }
  } else {
    metadata.attributes = kAttributeArchive;
    metadata.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  }
  return metadata;
}

class LinuxDirectoryReader final : public DirectoryReader {
 public:
  bool exists(const std::string& path) override {
    struct stat info {};
    return !names_nothing(path) && ::stat(path.c_str(), &info) == 0;
  }

  std::optional<EntryMetadata> read_metadata(const std::string& path) override {
    struct stat info {};
    if (names_nothing(path) || ::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return metadata_from_stat(info, info.st_dev);
  }

  bool list_directory(const std::string& path, std::vector<DirectoryEntry>& entries) override {
    entries.clear();
    if (names_nothing(path)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat own {};
    if (::fstat(fd, &own) != 0) {
      ::close(fd);
      return false;
    }
    const bool listed = read_entries(fd, own.st_dev, entries);
    ::close(fd);
    return listed;
  }

  std::string display_text(std::string_view native) override { return core::utf8_lossy(native); }

 private:
  static bool read_entries(int fd, dev_t device, std::vector<DirectoryEntry>& entries) {
    alignas(KernelDirent) char buffer[64 * 1024];
    for (;;) {
      const long read = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (read < 0 && errno == EINTR) continue;
      if (read < 0) return !entries.empty();  // keep what was read before a late failure
      if (read == 0) return true;
      for (long at = 0; at < read;) {
        const auto* dirent = reinterpret_cast<const KernelDirent*>(buffer + at);
        at += dirent->record_length;
        if (is_dot_or_dot_dot(dirent->name)) continue;
        struct stat info {};
        if (::fstatat(fd, dirent->name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back(DirectoryEntry{dirent->name, metadata_from_stat(info, device)});
      }
    }
  }
};

}  // namespace

DirectoryReader& system_directory_reader() {
  static LinuxDirectoryReader reader;
  return reader;
}

}  // namespace ondra::platform
