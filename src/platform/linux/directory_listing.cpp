#include "platform/directory_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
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
    return !names_nothing(path) && ::stat(path.c_str(), &info) == 0;
  }

  std::optional<EntryMetadata> read_metadata(const std::string& path) override {
    EntryInfo info;
    if (names_nothing(path) || !read_entry(AT_FDCWD, path.c_str(), 0, info)) return std::nullopt;
    return metadata_of(info, nullptr);
  }

  Listing list_directory(const std::string& path, std::vector<DirectoryEntry>& entries,
                         const ListingBudget& budget) override {
    entries.clear();
    if (names_nothing(path)) return {};
    const int no_follow = budget.follow_final_link ? 0 : O_NOFOLLOW;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_follow);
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
