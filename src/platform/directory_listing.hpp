#pragma once
// Directory listings as the disk walk needs them: each entry with the attributes, reparse
// tag, size and last write time that a Windows listing reports in one pass, so the walk never
// reads an entry's metadata a second time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondra::platform {

inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;

// A reparse point whose tag carries this bit names another item (symbolic link, junction,
// mount point); walks never enter one.
inline constexpr std::uint32_t kReparseTagNameSurrogate = 0x20000000;
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

struct EntryMetadata {
  std::uint32_t attributes = 0;
  std::uint32_t reparse_tag = 0;
  std::uint64_t size = 0;
  // 100-ns units since 1601 (a Windows file time); 0 when the system gave none.
  std::uint64_t last_write_file_time = 0;

  bool is_directory() const { return (attributes & kAttributeDirectory) != 0; }
  bool is_name_surrogate() const {
    return (attributes & kAttributeReparsePoint) != 0 && (reparse_tag & kReparseTagNameSurrogate) != 0;
  }
};

struct DirectoryEntry {
  std::string name;  // the system's own bytes for the name (on Linux: the raw file name)
  EntryMetadata metadata;
};

class DirectoryReader {
 public:
  virtual ~DirectoryReader() = default;

  // The metadata of `path` can be read, following links.
  virtual bool exists(const std::string& path) = 0;

  // The metadata of `path` itself: a final link is described, not followed.
  virtual std::optional<EntryMetadata> read_metadata(const std::string& path) = 0;

  // Replaces `entries` with the directory's entries ("." and ".." left out) in the order the
  // file system gives them. An entry whose metadata cannot be read is left out. False when
  // the directory cannot be listed at all.
  virtual bool list_directory(const std::string& path, std::vector<DirectoryEntry>& entries) = 0;

  // A path or name in the system's form as UTF-8 text for records (invalid parts replaced).
  virtual std::string display_text(std::string_view native) = 0;
};

// This machine's file system. On Linux a symbolic link is reported as a symbolic-link
// reparse point, and a directory on another device or the root of a mount of the same one (a
// bind mount) as a mount-point reparse point, so a walk of "/" never enters /proc, /sys or
// another file system and never measures a bound folder twice. A path read on its own is
// never its own mount point, so a walk may start at one.
DirectoryReader& system_directory_reader();

// A Windows file time from Unix seconds and nanoseconds; 0 for a time before 1601.
std::uint64_t file_time_from_unix(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace ondra::platform
