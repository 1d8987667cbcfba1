#include "platform/windows_files.hpp"

#include <array>

#include "core/files.hpp"
#include "core/os/environment.hpp"
#include "core/text.hpp"
#include "platform/tree_removal.hpp"
#include "platform/windows/file_handles.hpp"
#include "platform/windows/find_files.hpp"
#include "platform/windows/known_folders.hpp"
#include "platform/windows_path.hpp"

// After the Windows headers above, which it needs.
#include <knownfolders.h>

namespace ondra::platform {

namespace {

using windows::failure_of;
using windows::OwnedHandle;

// A path that no Windows item can have: the calls would read it as another one.
bool names_nothing(const std::string& path) {
  return path.empty() || path.find('\0') != std::string::npos || windows::last_level_has_wildcard(path);
}

// The attributes of what the path names once links are followed: the item the last link
// leads to. Nothing for a missing item or a link that leads nowhere.
std::optional<DWORD> followed_attributes(const std::string& path) {
  if (names_nothing(path)) return std::nullopt;
  const std::wstring native = windows::wide(path);
  const DWORD own = ::GetFileAttributesW(native.c_str());
  if (own == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if (!(own & FILE_ATTRIBUTE_REPARSE_POINT)) return own;
  const OwnedHandle target(::CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(target.get(), &information)) return std::nullopt;
  return information.dwFileAttributes;
}

// GetLongPathNameW of the whole path, or of the longest part of it that exists (it fails for
// a path whose last levels are missing), with the rest appended as given.
std::string long_form_as_far_as_it_exists(const std::string& path) {
  WindowsPath parsed = parse_windows_path(path);
  for (std::size_t kept = parsed.levels.size(); kept > 0; --kept) {
    std::string head = parsed.prefix;
    for (std::size_t i = 0; i < kept; ++i) head = join_windows_path(head.empty() ? "\\" : head, parsed.levels[i]);
    const std::wstring given = windows::wide(head);
    std::wstring buffer(given.size() + MAX_PATH, L'\0');
    const DWORD length = ::GetLongPathNameW(given.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) continue;
    std::string resolved = windows::narrow(std::wstring_view(buffer.data(), length));
    for (std::size_t i = kept; i < parsed.levels.size(); ++i) resolved = join_windows_path(resolved, parsed.levels[i]);
    return resolved;
  }
  return path;
}

std::optional<FileIdentity> identity_of(const std::string& path) {
  if (names_nothing(path)) return std::nullopt;
  const OwnedHandle item(::CreateFileW(windows::wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!item.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(item.get(), &information)) return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

class RealWindowsFiles final : public WindowsFiles {
 public:
  bool exists(const std::string& path) override { return followed_attributes(path).has_value(); }

  bool is_folder(const std::string& path) override {
    const auto attributes = followed_attributes(path);
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  std::optional<EntryMetadata> own_metadata(const std::string& path) override {
    if (names_nothing(path)) return std::nullopt;
    return system_directory_reader().read_metadata(path);
  }

  // A name that is not valid UTF-16 has no UTF-8 form that would name it again.
  WindowsListing list(const std::string& path) override {
    WindowsListing listing;
    if (names_nothing(path)) {
      listing.failure = failure_of(ERROR_PATH_NOT_FOUND);
      return listing;
    }
    const DWORD code = windows::for_each_found(path, [&](const WIN32_FIND_DATAW& found) {
      const std::u16string_view name(reinterpret_cast<const char16_t*>(found.cFileName));
      if (!core::is_valid_utf16(name)) return;
      listing.entries.push_back(DirectoryEntry{core::utf16_to_utf8(name), windows::metadata_from_find(found)});
    });
    if (code != ERROR_SUCCESS) listing.failure = failure_of(code);
    return listing;
  }

  // A drive root is no item of its own: the routine removes below it only.
  std::optional<RemovalTarget> removal_target(const std::string& path) override {
    if (names_nothing(path)) return std::nullopt;
    auto target = removal_target_from_root(path);
    if (!target || target->levels.empty()) return std::nullopt;
    return target;
  }

  std::string long_path(const std::string& path) override {
    return names_nothing(path) ? path : long_form_as_far_as_it_exists(path);
  }

  std::optional<FileIdentity> identity(const std::string& path) override { return identity_of(path); }

  void yield() override { ::SwitchToThread(); }
};

}  // namespace

WindowsFiles& system_windows_files() {
  static RealWindowsFiles files;
  return files;
}

std::vector<std::string> windows_known_folders() {
  // The user's own folders (each where the user or a policy moved it), the application-data
  // and program folders, and the shared ones of every user.
  static constexpr std::array<const KNOWNFOLDERID*, 25> kFolders = {
      &FOLDERID_Documents,    &FOLDERID_Desktop,         &FOLDERID_Downloads,       &FOLDERID_Pictures,
      &FOLDERID_Music,        &FOLDERID_Videos,          &FOLDERID_Favorites,       &FOLDERID_Contacts,
      &FOLDERID_Links,        &FOLDERID_SavedGames,      &FOLDERID_SkyDrive,        &FOLDERID_Profile,
      &FOLDERID_LocalAppData, &FOLDERID_LocalAppDataLow, &FOLDERID_RoamingAppData,  &FOLDERID_UserProgramFiles,
      &FOLDERID_ProgramData,  &FOLDERID_ProgramFiles,    &FOLDERID_ProgramFilesX86, &FOLDERID_ProgramFilesCommon,
      &FOLDERID_Windows,      &FOLDERID_UserProfiles,    &FOLDERID_Public,          &FOLDERID_PublicDocuments,
      &FOLDERID_PublicDesktop};
  std::vector<std::string> folders;
  for (const KNOWNFOLDERID* id : kFolders)
    if (auto folder = windows::shell_known_folder(*id)) folders.push_back(core::path_to_utf8(*folder));
  return folders;
}

// The program runs on Windows itself: the Windows environment is its own.
std::optional<std::string> windows_environment_variable(std::string_view name) {
  return core::os::environment_variable(name);
}

}  // namespace ondra::platform
