#include "platform/locations.hpp"

#include <cstdio>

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

}  // namespace

CleanupLocations windows_cleanup_locations(const EnvironmentReader& environment, const std::string& temp_folder) {
  const std::string local = variable_or(environment, "LOCALAPPDATA", temp_folder);
  const std::string windows = variable_or(environment, "WINDIR", "C:\\Windows");
  const std::string program_data = variable_or(environment, "PROGRAMDATA", "C:\\ProgramData");
  CleanupLocations locations;
  if (!temp_folder.empty()) locations.user_temp = temp_folder;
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
