#pragma once
// Files and folders named by Windows paths, the way the residue cleanup sees them: an item's
// attributes with links followed or not, a folder's listing with the attributes each entry
// has in it (a link, junction or mount point is a name-surrogate reparse point), where the
// deletion routine starts for a path (deleting itself is the routine's alone), the user's
// known folders and the Windows environment variables that name the user's and the system's
// folders. Failures carry the Windows code and a short lower-case English description of
// their kind ("permission denied", "entity not found").

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_listing.hpp"

namespace ondra::platform {

struct RemovalTarget;  // platform/tree_removal.hpp

// What an item is on its volume: two paths name one item exactly when these are equal (the
// device or volume serial number and the file index).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

inline constexpr std::uint32_t kFileErrorNotFound = 2;
inline constexpr std::uint32_t kFileErrorPathNotFound = 3;
inline constexpr std::uint32_t kFileErrorAccessDenied = 5;
inline constexpr std::uint32_t kFileErrorSharingViolation = 32;
inline constexpr std::uint32_t kFileErrorDirectoryNotEmpty = 145;
inline constexpr std::uint32_t kAttributeReadOnly = 0x1;

struct FileFailure {
  std::uint32_t code = 0;
  std::string kind;
};

struct WindowsListing {
  std::vector<DirectoryEntry> entries;  // names as UTF-8 text; an unreadable entry left out
  std::optional<FileFailure> failure;   // the listing could not start
};

class WindowsFiles {
 public:
  virtual ~WindowsFiles() = default;

  // Something is there, links followed.
  virtual bool exists(const std::string& path) = 0;
  // An existing folder, links followed; a link that names a folder counts.
  virtual bool is_folder(const std::string& path) = 0;
  // The item's own attributes: a final link is described, not followed.
  virtual std::optional<EntryMetadata> own_metadata(const std::string& path) = 0;
  virtual WindowsListing list(const std::string& path) = 0;

  // Where the deletion routine (platform/tree_removal.hpp) starts for this path: the root of
  // its drive as the anchor and the path's levels below it, each entered without following
  // links. Nothing for a path that names no item below a drive root.
  virtual std::optional<RemovalTarget> removal_target(const std::string& path) = 0;

  // The path with each level that exists written by its long name (a short 8.3 alias such as
  // PROGRA~1 replaced, as GetLongPathNameW does); levels from the first missing one on are
  // left as given.
  virtual std::string long_path(const std::string& path) = 0;
  // The identity of the item the path names, links followed (its volume and file index: two
  // paths name one item exactly when these are equal); nothing when it cannot be read.
  virtual std::optional<FileIdentity> identity(const std::string& path) = 0;

  // Gives up the rest of the thread's time slice (SwitchToThread).
  virtual void yield() = 0;
};

// This machine's files. On Windows the real ones. Elsewhere Windows paths reach this machine's
// file system through the drive map of the emulated Windows that ONDRA_EMULATED_WINDOWS names;
// without it (or for a drive it does not map) nothing exists.
WindowsFiles& system_windows_files();

// The user's known folders where the shell says they are, redirected ones included (a
// Documents folder moved into OneDrive or onto another drive): Documents, Desktop, Downloads,
// Pictures, Music, Videos, the profile, the application-data folders and the like. Elsewhere
// the emulated Windows' "knownFolders", never this machine's own folders.
std::vector<std::string> windows_known_folders();

#ifndef _WIN32
// The emulation that system_windows_files() gives off Windows, over a drive map of its own
// ("C:" -> a folder of this machine), for tests that bring their own drives.
std::unique_ptr<WindowsFiles> drive_mapped_windows_files(const std::map<std::string, std::string>& drives);
#endif

// A Windows environment variable of the user, as set (an empty value included). Elsewhere
// the environment of the emulated Windows, never this machine's own variables.
std::optional<std::string> windows_environment_variable(std::string_view name);

}  // namespace ondra::platform
