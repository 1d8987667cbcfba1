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

// The temporary folder may be named with short names (JOHNDO~1); only its long form compares
// with the profile's and the known folders' paths.
std::string long_form(const std::string& path) {
  const std::wstring given = windows::wide(path);
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = ::GetLongPathNameW(given.c_str(), buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return path;
  return windows::narrow(std::wstring_view(buffer, length));
}

std::string hresult_text(HRESULT result) {
  char code[11];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
  return code;
}

class ShellRecycleBin final : public RecycleBin {
 public:
  // The shell keeps the bin's totals: one call, nothing walked.
  core::Result<RecycleBinContents> query(const BinMeasureBudget&) override {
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

// The profile's dot-folders (tools' keys and settings), which no temporary folder may be in.
void add_profile_dot_folders(std::vector<std::string>& folders) {
  const std::string profile = environment_variable("USERPROFILE");
  if (profile.empty()) return;
  for (const DirectoryEntry& entry : system_windows_files().list(profile).entries)
    if (entry.name.starts_with('.') && entry.metadata.is_directory())
      folders.push_back(core::path_to_utf8(core::path_from_utf8(profile) / core::path_from_utf8(entry.name)));
}

}  // namespace

CleanupLocations cleanup_locations() {
  std::vector<std::string> user_folders = known_user_folders();
  for (std::string& folder : windows_known_folders()) user_folders.push_back(std::move(folder));
  add_profile_dot_folders(user_folders);
  user_folders.push_back(core::path_to_utf8(core::app_data_dir()));
  const std::string temp = user_temp_folder();
  // Judged in its long form and by what each folder is on its volume (a subst drive or a link
  // onto the profile's folders is caught), cleaned as the system named it.
  const IdentityOf identity = [](const std::string& path) { return system_windows_files().identity(path); };
  CleanupLocations locations = windows_cleanup_locations(environment_variable, long_form(temp), user_folders, identity);
  if (locations.user_temp) locations.user_temp = temp;
  return locations;
}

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

}  // namespace ondra::platform
