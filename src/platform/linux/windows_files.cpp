#include "platform/windows_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/windows_path.hpp"

namespace ondra::platform {

namespace {

// The emulated Windows: which folder of this machine each drive letter stands for, and the
// Windows environment variables, from a JSON file of the form
//   {"drives": {"C:": "/tmp/c-drive"}, "environment": {"LOCALAPPDATA": "C:\\Users\\u\\AppData\\Local"}}
struct EmulatedWindows {
  std::map<std::string, std::string> drives;       // "c:" -> folder
  std::map<std::string, std::string> environment;  // lower-case name -> value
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
  return windows;
}

const EmulatedWindows& emulated_windows() {
  static const EmulatedWindows windows = read_emulated_windows();
  return windows;
}

// The folder of this machine that a Windows path names, or nothing when its drive is not
// mapped. The path is normalised first, so no ".." level is left to climb out of the map.
std::optional<std::string> native_path(const std::string& windows_path) {
  const WindowsPath parsed = parse_windows_path(normalize_windows_path(windows_path));
  if (parsed.prefix.size() != 2 || parsed.prefix[1] != ':') return std::nullopt;
  const auto& drives = emulated_windows().drives;
  const auto drive = drives.find(core::to_lower_ascii(parsed.prefix));
  if (drive == drives.end()) return std::nullopt;
  std::string native = drive->second;
  for (const auto& level : parsed.levels) {
    if (level.find('\0') != std::string::npos) return std::nullopt;
    native += '/';
    native += level;
  }
  return native;
}

FileFailure failure_of(int error_number) {
  switch (error_number) {
    case EACCES:
    case EPERM:
      return {kFileErrorAccessDenied, "permission denied"};
    case ENOENT:
      return {kFileErrorNotFound, "entity not found"};
    case ENOTDIR:
      return {kFileErrorPathNotFound, "not a directory"};
    case EBUSY:
      return {kFileErrorSharingViolation, "resource busy"};
    case ENOTEMPTY:
      return {kFileErrorDirectoryNotEmpty, "directory not empty"};
    case EROFS:
      return {19, "read-only filesystem or storage medium"};
    default:
      return {static_cast<std::uint32_t>(error_number), "other error"};
  }
}

FileFailure not_mapped() { return {kFileErrorPathNotFound, "entity not found"}; }

// A symbolic link is a symbolic-link reparse point (a link to a folder also lists as a
// directory, as on Windows); a file without the owner's write permission is read-only.
EntryMetadata metadata_of(const struct stat& own, bool names_folder) {
  EntryMetadata metadata;
  metadata.last_write_file_time = file_time_from_unix(own.st_mtim.tv_sec, own.st_mtim.tv_nsec);
  if (S_ISLNK(own.st_mode)) {
    metadata.attributes = kAttributeReparsePoint | (names_folder ? kAttributeDirectory : 0);
    metadata.reparse_tag = kReparseTagSymlink;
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

class EmulatedWindowsFiles final : public WindowsFiles {
 public:
  bool exists(const std::string& path) override {
    const auto native = native_path(path);
    struct stat info {};
    return native && ::stat(native->c_str(), &info) == 0;
  }

  bool is_folder(const std::string& path) override {
    const auto native = native_path(path);
    struct stat info {};
    return native && ::stat(native->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  std::optional<EntryMetadata> own_metadata(const std::string& path) override {
    const auto native = native_path(path);
    struct stat own {};
    if (!native || ::lstat(native->c_str(), &own) != 0) return std::nullopt;
    struct stat followed {};
    const bool names_folder = ::stat(native->c_str(), &followed) == 0 && S_ISDIR(followed.st_mode);
    return metadata_of(own, names_folder);
  }

  WindowsListing list(const std::string& path) override {
    WindowsListing listing;
    const auto native = native_path(path);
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
    while (const dirent* entry = ::readdir(folder)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // A name Windows cannot hold would name another item once it is part of a Windows path.
      if (name.find('\\') != std::string_view::npos || core::utf8_error(name)) continue;
      struct stat own {};
      if (::fstatat(fd, entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const bool names_folder = S_ISLNK(own.st_mode) && folder_behind(fd, entry->d_name);
      listing.entries.push_back(DirectoryEntry{std::string(name), metadata_of(own, names_folder)});
    }
    ::closedir(folder);
    return listing;
  }

  // DeleteFileW refuses a read-only file; so does this.
  std::optional<FileFailure> delete_file(const std::string& path) override {
    const auto native = native_path(path);
    if (!native) return not_mapped();
    struct stat own {};
    if (::lstat(native->c_str(), &own) != 0) return failure_of(errno);
    if (S_ISDIR(own.st_mode)) return FileFailure{kFileErrorAccessDenied, "permission denied"};
    if (!S_ISLNK(own.st_mode) && (own.st_mode & S_IWUSR) == 0)
      return FileFailure{kFileErrorAccessDenied, "permission denied"};
    if (::unlink(native->c_str()) != 0) return failure_of(errno);
    return std::nullopt;
  }

  bool delete_ignoring_read_only(const std::string& path) override {
    const auto native = native_path(path);
    struct stat own {};
    if (!native || ::lstat(native->c_str(), &own) != 0 || S_ISDIR(own.st_mode)) return false;
    return ::unlink(native->c_str()) == 0;
  }

  bool remove_empty_folder(const std::string& path) override {
    const auto native = native_path(path);
    if (!native) return false;
    struct stat own {};
    if (::lstat(native->c_str(), &own) == 0 && S_ISLNK(own.st_mode)) return ::unlink(native->c_str()) == 0;
    return ::rmdir(native->c_str()) == 0;
  }

  void clear_read_only(const std::string& path) override {
    const auto native = native_path(path);
    struct stat own {};
    if (!native || ::lstat(native->c_str(), &own) != 0 || S_ISLNK(own.st_mode)) return;
    if ((own.st_mode & S_IWUSR) == 0) ::chmod(native->c_str(), (own.st_mode & 07777) | S_IWUSR);
  }

  void yield() override { ::sched_yield(); }
};

}  // namespace

WindowsFiles& system_windows_files() {
  static EmulatedWindowsFiles files;
  return files;
}

std::optional<std::string> windows_environment_variable(std::string_view name) {
  const auto& environment = emulated_windows().environment;
  const auto found = environment.find(core::to_lower_ascii(name));
  if (found == environment.end()) return std::nullopt;
  return found->second;
}

}  // namespace ondra::platform
