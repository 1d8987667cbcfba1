/*
 * Builds the folders a Windows cleanup may empty from environment variables, by joining text; none
 * of the listed folders is checked for existence here. windows_cleanup_locations first lets
 * windows_protected_for_temp collect the protected folders, adds the caller's, and only then has
 * temporary_folder_refusal judge the temporary folder. The result holds either that folder or the
 * text of its refusal, never both. Two further helpers word messages in Portuguese for the user.
 */
#include "platform/locations.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/protected_folders.hpp"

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

// The parent of a profile ("C:\Users"), which holds the other users' profiles.
std::string parent_of(const std::string& path) {
  std::string parent = path;
  while (!parent.empty() && (parent.back() == '\\' || parent.back() == '/')) parent.pop_back();
  const std::size_t last = parent.find_last_of("\\/");
  return last == std::string::npos || last < 3 ? std::string() : parent.substr(0, last);
}

// The folders that Windows and the profile name, which a temporary folder must neither be,
// hold nor lie in; inside them only the conventional temporary folders (the profile's
// AppData\Local\Temp or Temp, the Windows folder's Temp) hold one.
ProtectedFolders windows_protected_for_temp(const EnvironmentReader& environment, const std::string& windows,
                                            const std::string& program_data) {
  ProtectedFolders rules;
  rules.windows_paths = true;
  // `windows` and `program_data` come with their fallbacks applied, so these are listed even when
  // the environment is empty.
  rules.folders = {windows, join(windows, "System32"), program_data};
  for (const char* name : {"USERPROFILE", "PUBLIC", "ALLUSERSPROFILE", "APPDATA", "LOCALAPPDATA", "PROGRAMFILES",
                           "PROGRAMFILES(X86)", "PROGRAMW6432", "COMMONPROGRAMFILES", "SYSTEMROOT", "ONEDRIVE"})
    if (std::string value = environment(name); !value.empty()) rules.folders.push_back(std::move(value));
  rules.temporary_places.push_back({join(windows, "Temp"), true});
  // Read directly and not through the caller's fallback, which is the temporary folder itself: the
  // folder being judged must not supply its own exception.
  if (const std::string local = environment("LOCALAPPDATA"); !local.empty())
    rules.temporary_places.push_back({join(local, "Temp"), true});
  if (const std::string profile = environment("USERPROFILE"); !profile.empty()) {
    // Named from the profile as well, because APPDATA and LOCALAPPDATA may be unset or point
    // elsewhere; LocalLow has no variable in the list above.
    for (const char* below : {"AppData", "AppData\\Local", "AppData\\LocalLow", "AppData\\Roaming"})
      rules.folders.push_back(join(profile, below));
    for (const std::string_view name : work_folder_names()) rules.folders.push_back(join(profile, std::string(name)));
    if (std::string users = parent_of(profile); !users.empty()) rules.folders.push_back(std::move(users));
    rules.temporary_places.push_back({join(profile, "AppData\\Local\\Temp"), true});
    // Where older Windows and Wine keep it.
    rules.temporary_places.push_back({join(profile, "Temp"), true});
  }
  return rules;
}

}  // namespace

// The full stop is added here, so `reason` should come without one.
std::string temporary_folder_refusal_text(std::string_view folder, std::string_view reason) {
  return "A pasta temporária " + std::string(folder) + " não é limpa: " + std::string(reason) + ".";
}

CleanupLocations windows_cleanup_locations(const EnvironmentReader& environment, const std::string& temp_folder,
                                           const std::vector<std::string>& user_folders, const IdentityOf& identity) {
  const std::string local = variable_or(environment, "LOCALAPPDATA", temp_folder);
  const std::string windows = variable_or(environment, "WINDIR", "C:\\Windows");
  const std::string program_data = variable_or(environment, "PROGRAMDATA", "C:\\ProgramData");
  CleanupLocations locations;
  ProtectedFolders rules = windows_protected_for_temp(environment, windows, program_data);
  // Must precede the check below, which sees only the rules gathered so far.
  rules.folders.insert(rules.folders.end(), user_folders.begin(), user_folders.end());
  if (auto refused = temporary_folder_refusal(temp_folder, rules, identity))
    locations.user_temp_refusal = temporary_folder_refusal_text(temp_folder, *refused);
  else
    locations.user_temp = temp_folder;
  locations.windows_temp = {join(windows, "Temp")};
  locations.chromium_user_data = {join(local, "Microsoft\\Edge\\User Data"), join(local, "Google\\Chrome\\User Data")};
  locations.firefox_profiles = join(local, "Mozilla\\Firefox\\Profiles");
  locations.shader_cache = {join(local, "D3DSCache")};
  locations.crash_dumps = {join(local, "CrashDumps"), join(local, "Microsoft\\Windows\\WER"),
                           join(windows, "Minidump")};
  locations.delivery_optimization = {join(program_data, "Microsoft\\Windows\\DeliveryOptimization\\Cache")};
  locations.internet_cache = {join(local, "Microsoft\\Windows\\INetCache")};
  // Stands for the folder itself, not what lies below it: its Temp and Minidump are offered above.
  locations.never_cleaned = {windows};
  if (const std::string profile = environment("USERPROFILE"); !profile.empty())
    locations.never_cleaned.push_back(profile);
  return locations;
}

std::string recycle_bin_query_failure_text(std::uint32_t hresult) {
  // Eight digits and the closing zero byte. %08X pads with zeros, so 0x5 becomes 00000005.
  char code[9];
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hresult));
  return std::string("A Lixeira do Windows não pôde ser consultada (HRESULT 0x") + code + ")";
}

}  // namespace ondra::platform
