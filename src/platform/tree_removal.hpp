#pragma once
// The one way the program deletes files and folders: cleanup, the recycle bin and the residue
// removal all go through it. It works relative to open folder handles, never by path below
// the anchor: every level and every entry is opened without following links, and each opened
// folder is checked to be the very folder that was listed (device and inode, or volume and
// file id). A link, junction or mount point (a bind mount of the same device too) met
// anywhere, also in the place of one of the target's levels, is never entered; whatever
// appears during the run is judged by what is there at the moment it is opened.
//
// Linux: openat with O_DIRECTORY | O_NOFOLLOW, statx without following, unlinkat.
// Windows: NtCreateFile relative to the parent's handle with FILE_OPEN_REPARSE_POINT, the file
// id checked against the parent's listing, deletion by handle (POSIX semantics, read-only
// ignored).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows_files.hpp"

namespace ondra::platform {

// A folder named from a trusted base: `anchor` is opened as named (links followed, as the
// user or the system set it up: a home or cache folder that is itself a link still works);
// every level below it is entered without following links and must be a real folder on the
// anchor's side of every mount. An empty `levels` names the anchor itself.
struct RemovalTarget {
  std::string anchor;
  std::vector<std::string> levels;
  // What an earlier look (a cleanup's analysis) found at the folder reached after `depth`
  // levels (0: the anchor). The run opens that folder, and when it is another one (a link or
  // another folder put there since) it stays whole, a `changed` stay of the target.
  struct Expected {
    std::size_t depth = 0;
    FileIdentity identity;
  };
  std::optional<Expected> expected = std::nullopt;
};

// The files that some process holds open when the set was read. Where the system itself
// refuses to delete a file in use (Windows) the set is empty and never needed.
struct FilesHeldOpen {
  std::vector<FileIdentity> sorted;  // ascending by (device, index)
  bool contains(const FileIdentity& file) const;
};

// Read once per cleaning run: on Linux every /proc/<pid>/fd that can be read; empty elsewhere.
FilesHeldOpen read_files_held_open();

enum class LinkRule {
  keep,          // a link is left in place and counted as skipped (cleanup)
  remove_itself  // a link is removed as itself, never followed (residue removal)
};

// Why an entry stayed. The first one met is reported with the entry's place.
enum class StayReason {
  unreadable,   // a folder that could not be opened or listed
  link,         // a link or junction, kept by LinkRule::keep or met in a target's level
  mount_point,  // another file system, or a bind mount, in the tree or in a level
  changed,      // what was opened is not what was listed: swapped during the run
  in_use,       // held open by a process, or a socket
  refused,      // the system refused the deletion (permissions, sharing)
  out_of_time,  // the caller's deadline passed
};

struct RemovalStay {
  StayReason reason = StayReason::refused;
  // The entry's names below the target, outermost first; empty for the target itself.
  std::vector<std::string> relative;
  FileFailure failure;  // the system's code and kind, where a call failed
};

// Counts saturate. A directory that could not be removed because something inside stayed is
// counted as skipped too, as each level above it is.
struct RemovalTally {
  std::uint64_t files_removed = 0;    // files, and links removed as themselves
  std::uint64_t bytes_freed = 0;      // the removed files' sizes as they were listed
  std::uint64_t folders_removed = 0;  // folders below the target, and the target when it goes
  std::uint64_t skipped = 0;          // entries left in place
  bool target_found = false;          // the target was there (a missing one changes nothing)
  std::optional<RemovalStay> first_stay;
};

struct RemovalOptions {
  LinkRule links = LinkRule::keep;
  // Non-directories in this set stay (in_use); sockets always stay. Null: no such check.
  const FilesHeldOpen* held_open = nullptr;
  // Asked before each entry; true stops the run there, with an out_of_time stay.
  std::function<bool()> out_of_time;
  // Called after every removal attempt (file or folder), so the caller paces the thread.
  std::function<void()> after_attempt;
  // For emptying: called once for each entry directly inside the target, with its name and
  // whether it went entirely.
  std::function<void(std::string_view name, bool removed_whole)> after_top_entry;
  // Tests only: called after each folder was listed and before its entries are touched,
  // with the folder's names below the target (empty for the target).
  std::function<void(const std::vector<std::string>& relative)> after_listing;
};

// Removes everything inside the target folder and keeps the folder itself.
RemovalTally empty_folder(const RemovalTarget& target, const RemovalOptions& options);

// Removes the target folder with everything inside it. Its last level is the folder
// itself, so `levels` is not empty. A target that is a file is removed as a file; one that is
// a link follows `options.links`.
RemovalTally remove_folder(const RemovalTarget& target, const RemovalOptions& options);

// What the target's folder is on its volume, reached as the removal reaches it: the anchor as
// named, then each level a real folder on the anchor's side of every mount. No identity when
// it is not there (`there` false) or cannot be reached so (a link, mount point or file in a
// level's place, an unreadable folder), or when the target's own expectation is not met.
struct FolderIdentity {
  bool there = false;
  std::optional<FileIdentity> identity;
};
FolderIdentity identify_folder(const RemovalTarget& target);

// Lists the target folder's whole tree without changing anything, as the removal would
// walk it: the first entry that the removal could not enter (unreadable folder, link in a
// level, mount point) is reported; nothing when the whole tree can be read.
std::optional<RemovalStay> check_tree_readable(const RemovalTarget& target);

// A native path split into an anchor and levels below it: the root of its drive on Windows
// ("C:\"), "/" on Linux; nothing for a relative path or one with "." or ".." levels.
std::optional<RemovalTarget> removal_target_from_root(std::string_view native_path);

// The same path below a given anchor: `path` must lie inside `anchor` (compared as given,
// after removing trailing separators); nothing otherwise.
std::optional<RemovalTarget> removal_target_below(std::string_view anchor, std::string_view path);

}  // namespace ondra::platform
