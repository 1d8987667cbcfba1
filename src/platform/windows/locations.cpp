#include "platform/locations.hpp"

// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <knownfolders.h>
// clang-format on

#include <algorithm>
#include <cstdio>

#include "core/files.hpp"
#include "platform/windows/known_folders.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows_files.hpp"

namespace ondra::platform {

namespace {

std::string environment_variable(const char* name) { return windows_environment_variable(name).value_or(""); }

// GetTempPath2W where the system has it (it gives services a folder of their own), else
// GetTempPathW. The answer ends with a separator.
std::string user_temp_folder() {
  using TempPathCall = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const TempPathCall call = [] {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto newer =
        kernel ? reinterpret_cast<TempPathCall>(reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTempPath2W")))
               : nullptr;
    return newer ? newer : &::GetTempPathW;
  }();
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = call(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return {};
  return windows::narrow(std::wstring_view(buffer, length));
}

std::string hresult_text(HRESULT result) {
  char code[11];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
  return code;
}

class ShellRecycleBin final : public RecycleBin {
 public:
  core::Result<RecycleBinContents> query() override {
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    static_assert(sizeof(SHQUERYRBINFO) == 24);
    const HRESULT result = ::SHQueryRecycleBinW(nullptr, &info);
    if (FAILED(result)) return core::fail(recycle_bin_query_failure_text(static_cast<std::uint32_t>(result)));
    return RecycleBinContents{static_cast<std::uint64_t>(std::max<__int64>(info.i64Size, 0)),
                              static_cast<std::uint64_t>(std::max<__int64>(info.i64NumItems, 0))};
  }

  // The shell answers a failure for a bin that is already empty; the cleaning counts that
  // as a skipped item like any other failure.
  core::Status empty() override {
    const HRESULT result =
        ::SHEmptyRecycleBinW(nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
    if (FAILED(result))
      return core::fail("A Lixeira do Windows não pôde ser esvaziada (HRESULT " + hresult_text(result) + ")");
    return core::ok_status();
  }
};

// mingw declares the extended disposition only for _WIN32_WINNT values in the NTDDI form;
// it follows the extended directory-restart class.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(FileIdExtdDirectoryRestartInfo + 1);

// The item itself (a link is not followed) marked deleted with POSIX semantics, which also
// takes read-only files.
bool delete_ignoring_read_only(const std::wstring& path) {
  const HANDLE file =
      ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILE_DISPOSITION_INFO_EX disposition{};
  disposition.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                      FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
  const bool marked = ::SetFileInformationByHandle(file, kFileDispositionInfoEx, &disposition, sizeof disposition);
  ::CloseHandle(file);
  return marked;
}

// Systems without the extended disposition (before Windows 10 1809) take a read-only file
// once its read-only attribute is cleared; a file that stays gets its attribute back.
bool delete_after_clearing_read_only(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // A link's attributes are not set: setting them would reach the item it leads to.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  if (!::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) return false;
  if (::DeleteFileW(path.c_str())) return true;
  ::SetFileAttributesW(path.c_str(), attributes);
  return false;
}

// The system reads a path up to its first NUL: a text holding one would name another item.
bool names_an_item(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

class Win32Remover final : public FileRemover {
 public:
  bool remove_file(const std::string& path) override {
    if (!names_an_item(path)) return false;
    const std::wstring name = windows::wide(path);
    if (::DeleteFileW(name.c_str())) return true;
    if (::GetLastError() != ERROR_ACCESS_DENIED) return false;
    return delete_ignoring_read_only(name) || delete_after_clearing_read_only(name);
  }

  bool remove_directory(const std::string& path) override {
    return names_an_item(path) && ::RemoveDirectoryW(windows::wide(path).c_str()) != 0;
  }
};

}  // namespace

CleanupLocations cleanup_locations() { return windows_cleanup_locations(environment_variable, user_temp_folder()); }

std::vector<std::string> known_user_folders() {
  struct Known {
    const KNOWNFOLDERID& id;
    const char* below_profile;
  };
  const Known known[] = {{FOLDERID_Downloads, "Downloads"}, {FOLDERID_Desktop, "Desktop"},
                         {FOLDERID_Documents, "Documents"}, {FOLDERID_Pictures, "Pictures"},
                         {FOLDERID_Videos, "Videos"},       {FOLDERID_Music, "Music"}};
  const std::string profile = environment_variable("USERPROFILE");
  std::vector<std::string> folders;
  for (const Known& folder : known) {
    if (const auto path = windows::shell_known_folder(folder.id)) {
      folders.push_back(core::path_to_utf8(*path));
    } else if (!profile.empty()) {
      folders.push_back(core::path_to_utf8(core::path_from_utf8(profile) / folder.below_profile));
    }
  }
  return folders;
}

RecycleBin& system_recycle_bin() {
  static ShellRecycleBin bin;
  return bin;
}

FileRemover& system_file_remover() {
  static Win32Remover remover;
  return remover;
}

}  // namespace ondra::platform
