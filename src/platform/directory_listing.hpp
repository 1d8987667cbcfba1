#pragma once
// Directory listings as the disk walk needs them: each entry with the attributes, reparse
// tag, size and last write time that a Windows listing reports in one pass, so the walk never
// reads an entry's metadata a second time.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// What a walk may still spend on one listing. The listing asks before it reads each entry,
// so a folder of hundreds of thousands of entries costs a spent walk nothing more: it stops
// reading once `most_entries` are listed or `spent` answers true (the walk's deadline, its
// cancel flag).
struct ListingBudget {
  std::uint64_t most_entries = std::numeric_limits<std::uint64_t>::max();
  std::function<bool()> spent;
  // A root that the system or the user names (a known folder, an extra folder, a browser's
  // profiles folder) is listed through a link in its own place, as when Downloads lives on a
  // second disk. Everything found below a root is listed as itself: a link is never followed.
  bool follow_final_link = false;

  // Another entry may be read after `listed` entries. `spent` is asked every few hundred
  // entries: soon enough for a deadline, and a clock read per entry would cost more than the
  // entry.
  static constexpr std::size_t kSpentAskedEvery = 256;
  bool allows(std::size_t listed) const {
    if (listed >= most_entries) return false;
    return listed == 0 || listed % kSpentAskedEvery != 0 || !spent || !spent();
  }

  // A walk's listing bounded by its remaining entries and its deadline or cancel flag.
  static ListingBudget of_walk(std::uint64_t most_entries, std::function<bool()> spent) {
    return {most_entries, std::move(spent), false};
  }
  // A listing that must be read to its end: a cleaning, which empties a folder whole.
  static ListingBudget whole() { return {}; }
  // The same for the root of a walk, listed through a link in its place.
  static ListingBudget of_root(std::uint64_t most_entries, std::function<bool()> spent) {
    return {most_entries, std::move(spent), true};
  }
};

// The outcome of a listing: whether the folder could be listed, and whether the budget cut
// it short with entries left unread.
struct Listing {
  bool listed = false;
  bool cut = false;
  explicit operator bool() const { return listed; }
};

class DirectoryReader {
 public:
  virtual ~DirectoryReader() = default;

  // The metadata of `path` can be read, following links.
  virtual bool exists(const std::string& path) = 0;

  // The metadata of `path` itself: a final link is described, not followed.
  virtual std::optional<EntryMetadata> read_metadata(const std::string& path) = 0;

  // Replaces `entries` with the directory's entries ("." and ".." left out) in the order the
  // file system gives them, as many as `budget` allows. An entry whose metadata cannot be
  // read is left out. Not listed when the directory cannot be listed at all; a directory
  // that is a link is listed only when the budget follows a final link.
  virtual Listing list_directory(const std::string& path, std::vector<DirectoryEntry>& entries,
                                 const ListingBudget& budget) = 0;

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
