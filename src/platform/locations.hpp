#pragma once
// Where the user's caches, temporary data and personal folders live on this machine. Each
// answer is read afresh from the environment at the time of the call; nothing is cached.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/protected_folders.hpp"

namespace ondra::platform {

// The base folders that the cleanup categories are built from. A location this system does
// not have is empty (for a list) or absent.
struct CleanupLocations {
  std::optional<std::string> user_temp;
  // Why the user's temporary folder is not offered, when the system names one and the rules
  // refuse it: the page says so rather than that the folder does not exist.
  std::optional<std::string> user_temp_refusal;
  std::vector<std::string> windows_temp;
  // Chromium-family user-data folders (Edge, then Chrome, then others), each holding
  // "Default" and "Profile N" folders.
  std::vector<std::string> chromium_user_data;
  // The folder whose entries are Firefox profiles, each with a "cache2" folder.
  std::optional<std::string> firefox_profiles;
  std::vector<std::string> shader_cache;
  std::vector<std::string> crash_dumps;
  std::vector<std::string> delivery_optimization;
  std::vector<std::string> internet_cache;
  // Folders that no category may name: drive roots are checked apart, these are the home
  // and system folders.
  std::vector<std::string> never_cleaned;
};

CleanupLocations cleanup_locations();

// The refusal of a temporary folder as the user reads it: the folder and why it is not cleaned.
std::string temporary_folder_refusal_text(std::string_view folder, std::string_view reason);

// The locations as Windows builds them from LOCALAPPDATA, WINDIR, PROGRAMDATA and the
// user's temporary folder; `environment` answers a variable (empty when unset). The temporary
// folder is left out when it is not evidently temporary: when it is, holds or lies inside one
// of the system's or the profile's folders or one of `user_folders` (the known folders, the
// profile's own folders and the data folder) other than through the profile's
// AppData\Local\Temp or the Windows folder's Temp; `identity` tells what each folder is on its
// volume, so a mapped drive or a link onto one of them is caught. Portable, so its rules are
// tested here.
using EnvironmentReader = std::function<std::string(const char* name)>;
CleanupLocations windows_cleanup_locations(const EnvironmentReader& environment, const std::string& temp_folder,
                                           const std::vector<std::string>& user_folders = {},
                                           const IdentityOf& identity = {});

// The user's personal folders in this order: Downloads, Desktop, Documents, Pictures,
// Videos, Music. A folder the system does not know is left out.
std::vector<std::string> known_user_folders();

// What the recycle bin holds. Partial when measuring it stopped at its budget, so that the
// figures are lower bounds.
struct RecycleBinContents {
  std::uint64_t bytes = 0;
  std::uint64_t items = 0;
  bool partial = false;
};

// How far measuring a bin that is a folder tree may go: the same allowance as a cleanup
// category's folder. Its items are depth 0; a path at `most_depth`, a file past `most_files`
// or `time_is_up` ends the measuring. A bin the system measures itself ignores it.
struct BinMeasureBudget {
  std::uint64_t most_files = std::numeric_limits<std::uint64_t>::max();
  unsigned most_depth = std::numeric_limits<unsigned>::max();
  std::function<bool()> time_is_up;

  // Before and after emptying: the freed amounts are the difference of two whole figures.
  static BinMeasureBudget whole() { return {}; }
};

class RecycleBin {
 public:
  virtual ~RecycleBin() = default;
  // Fails with the Portuguese text the cleanup report shows for the bin.
  virtual core::Result<RecycleBinContents> query(const BinMeasureBudget& budget) = 0;
  virtual core::Status empty() = 0;
};

RecycleBin& system_recycle_bin();

// The report's text for a failed recycle-bin query on Windows: the HRESULT's 32 bits as
// eight upper-case hexadecimal digits.
std::string recycle_bin_query_failure_text(std::uint32_t hresult);

}  // namespace ondra::platform
