#include "platform/locations.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/text_case.hpp"

namespace ondra::platform {

namespace {

std::string join(const std::string& base, const std::string& tail) {
  if (!base.empty() && (base.back() == '\\' || base.back() == '/')) return base + tail;
  return base + "\\" + tail;
}

std::string variable_or(const EnvironmentReader& environment, const char* name, std::string fallback) {
  std::string value = environment(name);
  return value.empty() ? fallback : value;
}

// A path's names, without empty ones, so C:\Temp\ and C:/Temp compare equal; nothing when
// one of them is "." or "..".
std::optional<std::vector<std::string>> path_names(std::string_view path, bool ignore_case) {
  std::vector<std::string> names;
  std::string current;
  const auto flush = [&]() -> bool {
    if (current.empty()) return true;
    if (current == "." || current == "..") return false;
    names.push_back(ignore_case ? lower_case_full(current) : current);
    current.clear();
    return true;
  };
  for (const char c : path) {
    if (c == '/' || c == '\\') {
      if (!flush()) return std::nullopt;
    } else {
      current += c;
    }
  }
  if (!flush()) return std::nullopt;
  return names;
}

// The folders that Windows and the profile name, which a temporary folder must not be.
std::vector<std::string> windows_refused_for_temp(const EnvironmentReader& environment, const std::string& windows,
                                                  const std::string& program_data) {
  std::vector<std::string> refused = {windows, join(windows, "System32"), program_data};
  for (const char* name : {"USERPROFILE", "PUBLIC", "ALLUSERSPROFILE", "APPDATA", "LOCALAPPDATA", "PROGRAMFILES",
                           "PROGRAMFILES(X86)", "PROGRAMW6432", "COMMONPROGRAMFILES", "SYSTEMROOT", "ONEDRIVE"})
    if (std::string value = environment(name); !value.empty()) refused.push_back(std::move(value));
  return refused;
}

}  // namespace

bool may_be_user_temp_folder(std::string_view temp, const std::vector<std::string>& refused, bool ignore_case) {
  const auto names = path_names(temp, ignore_case);
  if (!names || names->empty()) return false;
  for (const std::string& folder : refused) {
    const auto other = path_names(folder, ignore_case);
    if (!other || other->empty()) continue;
    // The temporary folder is that folder, or holds it.
    if (names->size() <= other->size() && std::equal(names->begin(), names->end(), other->begin())) return false;
  }
  return true;
}

CleanupLocations windows_cleanup_locations(const EnvironmentReader& environment, const std::string& temp_folder,
                                           const std::vector<std::string>& user_folders) {
  const std::string local = variable_or(environment, "LOCALAPPDATA", temp_folder);
  const std::string windows = variable_or(environment, "WINDIR", "C:\\Windows");
  const std::string program_data = variable_or(environment, "PROGRAMDATA", "C:\\ProgramData");
  CleanupLocations locations;
  std::vector<std::string> refused = windows_refused_for_temp(environment, windows, program_data);
  refused.insert(refused.end(), user_folders.begin(), user_folders.end());
  if (may_be_user_temp_folder(temp_folder, refused, true)) locations.user_temp = temp_folder;
  locations.windows_temp = {join(windows, "Temp")};
  locations.chromium_user_data = {join(local, "Microsoft\\Edge\\User Data"), join(local, "Google\\Chrome\\User Data")};
  locations.firefox_profiles = join(local, "Mozilla\\Firefox\\Profiles");
  locations.shader_cache = {join(local, "D3DSCache")};
  locations.crash_dumps = {join(local, "CrashDumps"), join(local, "Microsoft\\Windows\\WER"),
                           join(windows, "Minidump")};
  locations.delivery_optimization = {join(program_data, "Microsoft\\Windows\\DeliveryOptimization\\Cache")};
  locations.internet_cache = {join(local, "Microsoft\\Windows\\INetCache")};
  locations.never_cleaned = {windows};
  if (const std::string profile = environment("USERPROFILE"); !profile.empty())
    locations.never_cleaned.push_back(profile);
  return locations;
}

std::string recycle_bin_query_failure_text(std::uint32_t hresult) {
  char code[9];
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hresult));
  return std::string("A Lixeira do Windows não pôde ser consultada (HRESULT 0x") + code + ")";
}

}  // namespace ondra::platform
