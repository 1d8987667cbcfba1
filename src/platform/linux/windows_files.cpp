#include "platform/windows_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/linux/kernel_files.hpp"
#include "platform/text_case.hpp"
#include "platform/tree_removal.hpp"
#include "platform/windows_path.hpp"

namespace ondra::platform {

namespace {

using linux_files::failure_of;

// The emulated Windows: which folder of this machine each drive letter stands for, the
// Windows environment variables and the user's known folders, from a JSON file of the form
//   {"drives": {"C:": "/tmp/c-drive"}, "environment": {"LOCALAPPDATA": "C:\\Users\\u\\AppData\\Local"},
//    "knownFolders": {"Documents": "D:\\OneDrive\\Documentos"}}
using DriveMap = std::map<std::string, std::string>;  // "c:" -> folder

struct EmulatedWindows {
  DriveMap drives;
  std::map<std::string, std::string> environment;  // lower-case name -> value
  std::vector<std::string> known_folders;
};

EmulatedWindows read_emulated_windows() {
  EmulatedWindows windows;
  const char* file = std::getenv("ONDRA_EMULATED_WINDOWS");
  if (!file || !*file) return windows;
  auto text = core::read_file(file);
  auto document = text ? core::parse_json_strict(*text) : core::Result<core::Json>(core::fail(text.error()));
  if (!document || !document->is_object()) {
    std::fprintf(stderr, "ONDRA_EMULATED_WINDOWS: %s\n", document ? "not an object" : document.error().c_str());
    return windows;
  }
  if (auto drives = document->find("drives"); drives != document->end() && drives->is_object())
    for (const auto& [letter, folder] : drives->items())
      if (folder.is_string() && !folder.get<std::string>().empty())
        windows.drives[core::to_lower_ascii(letter)] = folder.get<std::string>();
  if (auto environment = document->find("environment"); environment != document->end() && environment->is_object())
    for (const auto& [name, value] : environment->items())
      if (value.is_string()) windows.environment[core::to_lower_ascii(name)] = value.get<std::string>();
  if (auto known = document->find("knownFolders"); known != document->end() && known->is_object())
    for (const auto& [name, value] : known->items())
      if (value.is_string() && !value.get<std::string>().empty())
        windows.known_folders.push_back(value.get<std::string>());
  return windows;
}

const EmulatedWindows& emulated_windows() {
  static const EmulatedWindows windows = read_emulated_windows();
  return windows;
}

// The entry of `folder` whose name equals `level` without regard to case, as Windows finds it:
// the level as written when an entry has that very name.
std::string level_as_stored(const std::string& folder, const std::string& level) {
  struct stat info {};
  if (::lstat((folder + "/" + level).c_str(), &info) == 0 || errno != ENOENT) return level;
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return level;
  const std::string wanted = lower_case_full(level);
  std::vector<std::string> matches;
  while (const dirent* entry = ::readdir(listing))
    if (lower_case_full(entry->d_name) == wanted) matches.emplace_back(entry->d_name);
  ::closedir(listing);
  if (matches.empty()) return level;
  return *std::min_element(matches.begin(), matches.end());
}

// The mapped drive folder of a Windows path and the path's levels below it, each written as
// the folder stores it, or nothing when its drive is not mapped. The path is normalised
// first, so no ".." level is left to climb out of the map.
std::optional<RemovalTarget> drive_and_levels(const DriveMap& drives, const std::string& windows_path) {
  WindowsPath parsed = parse_windows_path(normalize_windows_path(windows_path));
  if (parsed.prefix.size() != 2 || parsed.prefix[1] != ':') return std::nullopt;
  const auto drive = drives.find(core::to_lower_ascii(parsed.prefix));
  if (drive == drives.end()) return std::nullopt;
  for (const auto& level : parsed.levels)
    if (level.find('\0') != std::string::npos) return std::nullopt;
  std::string native = drive->second;
  for (auto& level : parsed.levels) {
    level = level_as_stored(native, level);
    native += "/" + level;
  }
  return RemovalTarget{drive->second, std::move(parsed.levels)};
}

// The folder of this machine that a Windows path names.
std::optional<std::string> native_path(const DriveMap& drives, const std::string& windows_path) {
  auto place = drive_and_levels(drives, windows_path);
  if (!place) return std::nullopt;
  std::string native = std::move(place->anchor);
  for (const auto& level : place->levels) {
    native += '/';
    native += level;
  }
  return native;
}

FileFailure not_mapped() { return {kFileErrorPathNotFound, "entity not found"}; }

// Kernels since 5.8 mark the root of every mount, bind mounts of the same device included.
#ifndef STATX_ATTR_MOUNT_ROOT
constexpr std::uint64_t STATX_ATTR_MOUNT_ROOT = 0x2000;
#endif

// A folder that is the root of a mount, or on another device than the folder it lies in:
// what Windows would show as a mount point.
bool is_mount_root(int folder_fd, const char* name, const struct stat& own, dev_t parent_device) {
  if (!S_ISDIR(own.st_mode)) return false;
  if (own.st_dev != parent_device) return true;
  struct statx extended {};
  return ::statx(folder_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &extended) == 0 &&
         (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// A symbolic link is a symbolic-link reparse point (a link to a folder also lists as a
// directory, as on Windows), a mount point a mount-point reparse point; a file without the
// owner's write permission is read-only.
EntryMetadata metadata_of(const struct stat& own, bool names_folder, bool mount_root) {
  EntryMetadata metadata;
  metadata.last_write_file_time = file_time_from_unix(own.st_mtim.tv_sec, own.st_mtim.tv_nsec);
  if (S_ISLNK(own.st_mode)) {
    metadata.attributes = kAttributeReparsePoint | (names_folder ? kAttributeDirectory : 0);
    metadata.reparse_tag = kReparseTagSymlink;
  } else if (mount_root) {
    metadata.attributes = kAttributeDirectory | kAttributeReparsePoint;
    metadata.reparse_tag = kReparseTagMountPoint;
  } else if (S_ISDIR(own.st_mode)) {
    metadata.attributes = kAttributeDirectory;
  } else {
    metadata.attributes = kAttributeArchive;
    metadata.size = own.st_size > 0 ? static_cast<std::uint64_t>(own.st_size) : 0;
  }
  if (!S_ISLNK(own.st_mode) && (own.st_mode & S_IWUSR) == 0) metadata.attributes |= kAttributeReadOnly;
  return metadata;
}

bool folder_behind(int folder_fd, const char* name) {
  struct stat followed {};
  return ::fstatat(folder_fd, name, &followed, 0) == 0 && S_ISDIR(followed.st_mode);
}

// The emulation's 8.3 aliases, made the way Windows makes its first ones: the name without
// spaces and dots, its first six characters in upper case, "~" and a number, then the first
// three characters of the extension. Names are numbered in byte order within each alias stem,
// so the same folder always gives the same aliases (Program Files is PROGRA~1 and Program
// Files (x86) PROGRA~2, as on a fresh Windows).
std::string alias_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  const auto shortened = [](std::string_view part, std::size_t length) {
    std::string kept;
    for (char c : part) {
      if (kept.size() == length) break;
      if (c == ' ' || c == '.') continue;
      const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
      kept += allowed ? static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) : '_';
    }
    return kept;
  };
  std::string stem = shortened(has_extension ? name.substr(0, dot) : name, 6) + "~";
  if (has_extension) stem += "." + shortened(name.substr(dot + 1), 3);
  return stem;
}

std::string alias_with_number(const std::string& stem, std::size_t number) {
  const std::size_t tilde = stem.find('~');
  return stem.substr(0, tilde + 1) + std::to_string(number) + stem.substr(tilde + 1);
}

// The entry of `folder` whose alias is `level`, when one is.
std::optional<std::string> long_name_of_alias(const std::string& folder, std::string_view level) {
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing))
    if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
      names.emplace_back(entry->d_name);
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  std::map<std::string, std::size_t> numbered;
  const std::string wanted = core::to_lower_ascii(level);
  for (const auto& name : names) {
    const std::string stem = alias_stem(name);
    const std::string alias = alias_with_number(stem, ++numbered[stem]);
    if (core::to_lower_ascii(alias) == wanted) return name;
  }
  return std::nullopt;
}

class EmulatedWindowsFiles final : public WindowsFiles {
 public:
  explicit EmulatedWindowsFiles(DriveMap drives) : drives_(std::move(drives)) {}

  bool exists(const std::string& path) override {
    const auto native = native_path(drives_, path);
    struct stat info {};
    return native && ::stat(native->c_str(), &info) == 0;
  }

  bool is_folder(const std::string& path) override {
    const auto native = native_path(drives_, path);
    struct stat info {};
    return native && ::stat(native->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  std::optional<EntryMetadata> own_metadata(const std::string& path) override {
    const auto native = native_path(drives_, path);
    if (!native) return std::nullopt;
    // Read relative to the parent folder, so the mount test sees the same item as the stat.
    const std::size_t slash = native->rfind('/');
    const std::string parent = slash == 0 ? "/" : native->substr(0, slash);
    const std::string name = native->substr(slash + 1);
    const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) return std::nullopt;
    struct stat own {};
    struct stat parent_info {};
    std::optional<EntryMetadata> metadata;
    if (::fstat(parent_fd, &parent_info) == 0 && ::fstatat(parent_fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0) {
      const bool names_folder = S_ISLNK(own.st_mode) && folder_behind(parent_fd, name.c_str());
      metadata = metadata_of(own, names_folder, is_mount_root(parent_fd, name.c_str(), own, parent_info.st_dev));
    }
    ::close(parent_fd);
    return metadata;
  }

  WindowsListing list(const std::string& path) override {
    WindowsListing listing;
    const auto native = native_path(drives_, path);
    if (!native) {
      listing.failure = not_mapped();
      return listing;
    }
    DIR* folder = ::opendir(native->c_str());
    if (!folder) {
      listing.failure = failure_of(errno);
      return listing;
    }
    const int fd = ::dirfd(folder);
    struct stat folder_info {};
    if (::fstat(fd, &folder_info) != 0) {
      listing.failure = failure_of(errno);
      ::closedir(folder);
      return listing;
    }
    while (const dirent* entry = ::readdir(folder)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // A name Windows cannot hold would name another item once it is part of a Windows path.
      if (name.find('\\') != std::string_view::npos || core::utf8_error(name)) continue;
      struct stat own {};
      if (::fstatat(fd, entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const bool names_folder = S_ISLNK(own.st_mode) && folder_behind(fd, entry->d_name);
      const bool mount_root = is_mount_root(fd, entry->d_name, own, folder_info.st_dev);
      listing.entries.push_back(DirectoryEntry{std::string(name), metadata_of(own, names_folder, mount_root)});
    }
    ::closedir(folder);
    return listing;
  }

  // A drive root is no item of its own: the routine removes below it only.
  std::optional<RemovalTarget> removal_target(const std::string& path) override {
    auto place = drive_and_levels(drives_, path);
    if (!place || place->levels.empty()) return std::nullopt;
    return place;
  }

  std::string long_path(const std::string& path) override {
    auto place = drive_and_levels(drives_, path);
    if (!place) return path;
    WindowsPath parsed = parse_windows_path(normalize_windows_path(path));
    std::string native = place->anchor;
    for (auto& level : parsed.levels) {
      struct stat info {};
      std::string next = native + "/" + level;
      if (::lstat(next.c_str(), &info) != 0) {
        const auto long_name = level.find('~') != std::string::npos ? long_name_of_alias(native, level) : std::nullopt;
        if (!long_name) break;
        level = *long_name;
        next = native + "/" + level;
      }
      native = std::move(next);
    }
    std::string joined = parsed.prefix;
    for (const auto& level : parsed.levels) joined = join_windows_path(joined, level);
    return joined;
  }

  std::optional<FileIdentity> identity(const std::string& path) override {
    const auto native = native_path(drives_, path);
    struct stat info {};
    if (!native || ::stat(native->c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  }

  void yield() override { ::sched_yield(); }

 private:
  DriveMap drives_;
};

}  // namespace

WindowsFiles& system_windows_files() {
  static EmulatedWindowsFiles files(emulated_windows().drives);
  return files;
}

std::unique_ptr<WindowsFiles> drive_mapped_windows_files(const std::map<std::string, std::string>& drives) {
  DriveMap lower;
  for (const auto& [letter, folder] : drives) lower[core::to_lower_ascii(letter)] = folder;
  return std::make_unique<EmulatedWindowsFiles>(std::move(lower));
}

std::vector<std::string> windows_known_folders() { return emulated_windows().known_folders; }

std::optional<std::string> windows_environment_variable(std::string_view name) {
  const auto& environment = emulated_windows().environment;
  const auto found = environment.find(core::to_lower_ascii(name));
  if (found == environment.end()) return std::nullopt;
  return found->second;
}

}  // namespace ondra::platform
