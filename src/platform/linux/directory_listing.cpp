#include "platform/directory_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/text.hpp"
#include "platform/linux/kernel_files.hpp"

namespace ondra::platform {

namespace {

using linux_files::is_dot_or_dot_dot;
using linux_files::KernelDirent;

// The kernel reads a path up to its first NUL, so a path that holds one would name another
// item than the one asked for.
bool names_nothing(const std::string& path) { return path.empty() || path.find('\0') != std::string::npos; }

// The system takes a path of fewer than PATH_MAX bytes in one call. A longer one (a tree
// deeper than a path can be written) is opened a piece at a time: each piece whole components
// within that length, relative to the folder the piece before it opened, which is closed once
// the next is open. `flags` open the last piece; the ones before it are opened as folders, for
// the next piece only.
constexpr std::size_t kLongestPath = PATH_MAX - 1;

int open_piecewise(const std::string& path, int flags) {
  if (path.size() <= kLongestPath) return ::open(path.c_str(), flags | O_CLOEXEC);
  int folder = AT_FDCWD;
  std::size_t at = 0;
  while (path.size() - at > kLongestPath) {
    // The last separator within reach ends this piece; a piece is never empty ("/" alone for
    // the root of an absolute path).
    const std::size_t end = path.rfind('/', at + kLongestPath);
    if (end == std::string::npos || end < at) {
      if (folder != AT_FDCWD) ::close(folder);
      errno = ENAMETOOLONG;
      return -1;
    }
    if (end == at && at != 0) {  // a doubled separator
      ++at;
      continue;
    }
    const std::string piece = end == at ? std::string("/") : path.substr(at, end - at);
    const int next = ::openat(folder, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int saved = errno;
    if (folder != AT_FDCWD) ::close(folder);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    folder = next;
    at = end + 1;
  }
  const int fd = ::openat(folder, path.c_str() + at, flags | O_CLOEXEC);
  const int saved = errno;
  if (folder != AT_FDCWD) ::close(folder);
  errno = saved;
  return fd;
}

// A path's folder, opened piecewise, and its last name, for a call relative to the folder.
struct ParentAndName {
  int folder = -1;
  std::string name;
  ParentAndName(const ParentAndName&) = delete;
  ParentAndName& operator=(const ParentAndName&) = delete;
  explicit ParentAndName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return;
    name = path.substr(slash + 1);
    folder = open_piecewise(slash == 0 ? std::string("/") : path.substr(0, slash), O_PATH | O_DIRECTORY);
  }
  ~ParentAndName() {
    if (folder >= 0) ::close(folder);
  }
};

// What the listing needs of an entry, read with statx so that one call also says whether the
// entry is the root of a mount.
struct EntryInfo {
  mode_t mode = 0;
  std::uint64_t device = 0;
  std::uint64_t mount_id = 0;
  bool has_mount_id = false;
  bool mount_root = false;
  std::int64_t size = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

constexpr unsigned kEntryMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_MNT_ID;

bool read_entry(int folder, const char* name, int flags, EntryInfo& info) {
  struct statx raw {};
  if (::statx(folder, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT, kEntryMask, &raw) !=
      0)
    return false;
  info.mode = raw.stx_mode;
  info.device = makedev(raw.stx_dev_major, raw.stx_dev_minor);
  info.has_mount_id = (raw.stx_mask & STATX_MNT_ID) != 0;
  info.mount_id = raw.stx_mnt_id;
  info.mount_root =
      (raw.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (raw.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  info.size = static_cast<std::int64_t>(raw.stx_size);
  info.seconds = raw.stx_mtime.tv_sec;
  info.nanoseconds = raw.stx_mtime.tv_nsec;
  return true;
}

// A directory on another device, or the root of a mount of the same one (a bind mount), is a
// mount point: reported as one so walks stay on their own file system and never measure a
// bound folder twice. `folder` is the listed directory; none for a path read on its own,
// which is never its own mount point. A directory's own size is not listed, as on Windows.
EntryMetadata metadata_of(const EntryInfo& info, const EntryInfo* folder) {
  EntryMetadata metadata;
  metadata.last_write_file_time = file_time_from_unix(info.seconds, info.nanoseconds);
  if (S_ISLNK(info.mode)) {
    metadata.attributes = kAttributeReparsePoint;
    metadata.reparse_tag = kReparseTagSymlink;
    metadata.size = static_cast<std::uint64_t>(info.size);
  } else if (S_ISDIR(info.mode)) {
    metadata.attributes = kAttributeDirectory;
    const bool mounted =
        folder != nullptr && (info.device != folder->device || info.mount_root ||
                              (info.has_mount_id && folder->has_mount_id && info.mount_id != folder->mount_id));
    if (mounted) {
      metadata.attributes |= kAttributeReparsePoint;
      metadata.reparse_tag = kReparseTagMountPoint;
    }
  } else {
    metadata.attributes = kAttributeArchive;
    metadata.size = info.size > 0 ? static_cast<std::uint64_t>(info.size) : 0;
  }
  return metadata;
}

class LinuxDirectoryReader final : public DirectoryReader {
 public:
  bool exists(const std::string& path) override {
    struct stat info {};
    if (names_nothing(path)) return false;
    if (path.size() <= kLongestPath) return ::stat(path.c_str(), &info) == 0;
    const ParentAndName parent(path);
    return parent.folder >= 0 && ::fstatat(parent.folder, parent.name.c_str(), &info, 0) == 0;
  }

  std::optional<EntryMetadata> read_metadata(const std::string& path) override {
    EntryInfo info;
    if (names_nothing(path)) return std::nullopt;
    if (path.size() <= kLongestPath) {
      if (!read_entry(AT_FDCWD, path.c_str(), 0, info)) return std::nullopt;
      return metadata_of(info, nullptr);
    }
    const ParentAndName parent(path);
    if (parent.folder < 0 || !read_entry(parent.folder, parent.name.c_str(), 0, info)) return std::nullopt;
    return metadata_of(info, nullptr);
  }

  Listing list_directory(const std::string& path, std::vector<DirectoryEntry>& entries,
                         const ListingBudget& budget) override {
    entries.clear();
    if (names_nothing(path)) return {};
    const int no_follow = budget.follow_final_link ? 0 : O_NOFOLLOW;
    const int fd = open_piecewise(path, O_RDONLY | O_DIRECTORY | no_follow);
    if (fd < 0) return {};
    EntryInfo own;
    if (!read_entry(fd, "", AT_EMPTY_PATH, own)) {
      ::close(fd);
      return {};
    }
    const Listing listing = read_entries(fd, own, budget, entries);
    ::close(fd);
    return listing;
  }

  std::string display_text(std::string_view native) override { return core::utf8_lossy(native); }

 private:
  // The budget is asked before each entry's metadata is read, which is what a listing costs.
  static Listing read_entries(int fd, const EntryInfo& folder, const ListingBudget& budget,
                              std::vector<DirectoryEntry>& entries) {
    alignas(KernelDirent) char buffer[64 * 1024];
    for (;;) {
      const long read = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (read < 0 && errno == EINTR) continue;
      if (read < 0) return {!entries.empty(), false};  // keep what was read before a late failure
      if (read == 0) return {true, false};
      for (long at = 0; at < read;) {
        const auto* dirent = reinterpret_cast<const KernelDirent*>(buffer + at);
        at += dirent->record_length;
        if (is_dot_or_dot_dot(dirent->name)) continue;
        if (!budget.allows(entries.size())) return {true, true};
        EntryInfo info;
        if (!read_entry(fd, dirent->name, 0, info)) continue;
        entries.push_back(DirectoryEntry{dirent->name, metadata_of(info, &folder)});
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
