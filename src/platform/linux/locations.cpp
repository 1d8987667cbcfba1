#include "platform/locations.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>
#include <utility>

#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/os/linux/xdg_folders.hpp"
#include "core/text.hpp"
#include "platform/directory_listing.hpp"
#include "platform/protected_folders.hpp"
#include "platform/tree_removal.hpp"

namespace ondra::platform {

namespace {

namespace fs = std::filesystem;

std::string home_folder() {
  auto home = core::os::linux_folders::home_folder();
  return home ? home->string() : std::string();
}

std::string xdg_folder(const char* name, const char* below_home) {
  auto folder = core::os::linux_folders::xdg_base_folder(name, below_home);
  return folder ? folder->string() : std::string();
}

// The system's own folders: no temporary folder may be one of them or hold one. Every
// folder directly in "/" is the system's too, whatever this system adds there.
constexpr const char* kSystemFolders[] = {
    "/",          "/bin",   "/boot",      "/dev",     "/etc",     "/home",     "/lib",       "/lib32",     "/lib64",
    "/libx32",    "/media", "/mnt",       "/opt",     "/proc",    "/root",     "/run",       "/run/user",  "/sbin",
    "/snap",      "/srv",   "/sys",       "/tmp",     "/usr",     "/usr/bin",  "/usr/lib",   "/usr/local", "/usr/sbin",
    "/usr/share", "/var",   "/var/cache", "/var/lib", "/var/log", "/var/mail", "/var/spool", "/var/tmp"};

// A folder as named and with its links followed, so a link on the way hides nothing.
void add_both_forms(std::vector<std::string>& folders, const fs::path& folder) {
  if (folder.empty()) return;
  folders.push_back(folder.lexically_normal().string());
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(folder, error);
  if (!error) folders.push_back(resolved.string());
}

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The home's dot-folders (configuration, keys, tools' own data) and its work folders.
void add_home_own_folders(std::vector<std::string>& folders, const std::string& home) {
  std::error_code error;
  for (fs::directory_iterator it(home, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with('.') && it->is_directory(error)) add_both_forms(folders, it->path());
  for (const std::string_view name : work_folder_names()) add_both_forms(folders, fs::path(home) / name);
}

// What a temporary folder must neither be, hold nor lie in: the system's folders, the home,
// its dot-folders and work folders, the user's own folders and configuration, the session's
// runtime folder and the data folder. Inside the home only the conventional temporary places
// hold one: ~/tmp and ~/.tmp themselves, or a folder inside the XDG cache folder; elsewhere
// only a folder inside /tmp or /var/tmp. Those are the places whose contents the system and
// the XDG rules declare disposable; any other folder may hold the user's work.
ProtectedFolders protected_for_temp() {
  ProtectedFolders rules;
  std::vector<std::string>& refused = rules.folders;
  for (const char* folder : kSystemFolders) add_both_forms(refused, folder);
  std::error_code error;
  for (fs::directory_iterator it("/", error), end; !error && it != end; it.increment(error))
    if (it->is_directory(error)) add_both_forms(refused, it->path());
  const std::string home = home_folder();
  add_both_forms(refused, home);
  if (!home.empty()) add_home_own_folders(refused, home);
  for (const std::string& folder : known_user_folders()) add_both_forms(refused, folder);
  add_both_forms(refused, core::app_data_dir());
  for (const auto& [name, below_home] :
       {std::pair{"XDG_CONFIG_HOME", ".config"}, std::pair{"XDG_DATA_HOME", ".local/share"},
        std::pair{"XDG_STATE_HOME", ".local/state"}, std::pair{"XDG_CACHE_HOME", ".cache"}})
    add_both_forms(refused, xdg_folder(name, below_home));
  if (const auto runtime = core::os::linux_folders::absolute_variable("XDG_RUNTIME_DIR"))
    add_both_forms(refused, *runtime);
  rules.temporary_places = {{"/tmp", false}, {"/var/tmp", false}};
  if (!home.empty()) {
    rules.temporary_places.push_back({home + "/tmp", true});
    rules.temporary_places.push_back({home + "/.tmp", true});
  }
  if (const std::string cache = xdg_folder("XDG_CACHE_HOME", ".cache"); !cache.empty())
    rules.temporary_places.push_back({cache, false});
  return rules;
}

// The temporary folder is the user's own only when no other user can write into it: cleaning a
// shared one such as /tmp would delete other programs' sockets and files. Nor is it the user's
// when it is not evidently temporary (TMPDIR set to /etc, the home folder, Documents or a
// project): everything in it would go. TMPDIR is judged as the folder it leads to, resolved
// whole (a trailing slash, "." and ".." names and every link on the way), and that resolved
// folder is the one measured and cleaned, so no spelling reaches a folder the rules refuse.
void judge_private_temp_folder(CleanupLocations& locations) {
  const auto folder = core::os::linux_folders::absolute_variable("TMPDIR");
  if (!folder) return;
  const auto refuse = [&](std::string_view reason) {
    locations.user_temp_refusal = temporary_folder_refusal_text(folder->string(), reason);
  };
  char* resolved = ::realpath(folder->c_str(), nullptr);
  if (!resolved) return;  // nothing there to clean
  const std::string temp(resolved);
  std::free(resolved);
  struct stat info {};
  if (::lstat(temp.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return refuse("não é uma pasta");
  if (info.st_uid != ::geteuid()) return refuse("pertence a outro usuário");
  if ((info.st_mode & (S_IWOTH | S_ISVTX)) != 0) return refuse("outros usuários gravam nela");
  if (auto refused = temporary_folder_refusal(temp, protected_for_temp(), identity_of)) return refuse(*refused);
  locations.user_temp = temp;
}

// The freedesktop trash of the home folder: what was deleted lies in files/, and each item's
// description in info/ under the item's name with ".trashinfo" appended. The data folder is
// the trusted base; Trash, files/ and info/ must each be a real folder in its parent, so a
// link or a mount point put in their place reads as no bin at all.
class FreedesktopTrash final : public RecycleBin {
 public:
  core::Result<RecycleBinContents> query(const BinMeasureBudget& budget) override {
    RecycleBinContents contents;
    const auto bin = find_bin();
    if (!bin || !bin->has_files) return contents;
    DirectoryReader& reader = system_directory_reader();
    TreeMeasure measure{budget};
    std::vector<DirectoryEntry> items;
    const Listing listing = reader.list_directory(bin->files, items, measure.listing_budget());
    if (!listing) return core::fail("A Lixeira não pôde ser consultada: " + core::system_error_text(errno));
    for (const DirectoryEntry& item : items) {
      ++contents.items;
      if (measure.allows(0))
        contents.bytes = core::saturating_add(
            contents.bytes, measure.tree_bytes(reader, bin->files + "/" + item.name, item.metadata, 0));
      if (measure.exhausted) break;
    }
    contents.partial = measure.exhausted || listing.cut;
    return contents;
  }

  core::Status empty() override {
    const auto bin = find_bin();
    if (!bin) return core::ok_status();
    RemovalOptions options;
    // A link inside the bin is trash like any other item: removed as itself, never followed.
    options.links = LinkRule::remove_itself;
    bool every_item_went = true;
    if (bin->has_files) {
      options.after_top_entry = [&](std::string_view name, bool removed_whole) {
        // An item that stayed keeps its description, so it can still be restored.
        if (!removed_whole) {
          every_item_went = false;
          return;
        }
        if (bin->has_info) remove_description(bin->base, std::string(name) + ".trashinfo");
      };
      const RemovalTally tally = empty_folder({bin->base, {"Trash", "files"}}, options);
      if (tally.skipped > 0) every_item_went = false;
      options.after_top_entry = nullptr;
    }
    if (bin->has_info) remove_orphan_descriptions(*bin);
    if (!every_item_went) return core::fail("A Lixeira não pôde ser esvaziada por completo.");
    return core::ok_status();
  }

 private:
  struct Bin {
    std::string base;  // the data folder, as the routine's anchor
    std::string files;
    std::string info;
    bool has_files = false;
    bool has_info = false;
  };

  // The data folder and Trash hold a few hundred entries at most; a name is looked for among
  // this many and no further in a damaged folder.
  static constexpr std::uint64_t kLookupEntries = 65'536;

  static std::optional<EntryMetadata> entry_in(DirectoryReader& reader, const std::string& folder,
                                               std::string_view name) {
    std::vector<DirectoryEntry> entries;
    if (!reader.list_directory(folder, entries, ListingBudget::of_walk(kLookupEntries, nullptr))) return std::nullopt;
    for (const DirectoryEntry& entry : entries)
      if (entry.name == name) return entry.metadata;
    return std::nullopt;
  }

  static bool is_real_folder(const EntryMetadata& metadata) {
    return metadata.is_directory() && !metadata.is_name_surrogate();
  }

  // Nothing when there is no bin, or when Trash, files/ or info/ is anything but a real folder.
  static std::optional<Bin> find_bin() {
    const std::string base = xdg_folder("XDG_DATA_HOME", ".local/share");
    if (base.empty()) return std::nullopt;
    // Read through the base's own links, as the routine opens it.
    std::error_code error;
    const fs::path place = fs::weakly_canonical(base, error);
    const std::string folder = error ? base : place.string();
    DirectoryReader& reader = system_directory_reader();
    const auto trash_entry = entry_in(reader, folder, "Trash");
    if (!trash_entry || !is_real_folder(*trash_entry)) return std::nullopt;
    const std::string trash = folder + "/Trash";
    Bin bin{base, trash + "/files", trash + "/info"};
    std::vector<DirectoryEntry> entries;
    if (!reader.list_directory(trash, entries, ListingBudget::of_walk(kLookupEntries, nullptr))) return std::nullopt;
    for (const DirectoryEntry& entry : entries) {
      if (entry.name != "files" && entry.name != "info") continue;
      if (!is_real_folder(entry.metadata)) return std::nullopt;
      (entry.name == "files" ? bin.has_files : bin.has_info) = true;
    }
    return bin;
  }

  // An item's size as the routine would free it, within the budget: links and mount points
  // count nothing and are never entered.
  struct TreeMeasure {
    const BinMeasureBudget& budget;
    std::uint64_t files = 0;
    bool exhausted = false;

    bool allows(unsigned depth) {
      if (depth >= budget.most_depth || files >= budget.most_files || (budget.time_is_up && budget.time_is_up()))
        exhausted = true;
      return !exhausted;
    }
    // One entry past the files still allowed, so that entry marks the figure partial.
    ListingBudget listing_budget() const {
      const std::uint64_t left = budget.most_files - std::min(files, budget.most_files);
      return ListingBudget::of_walk(left == std::numeric_limits<std::uint64_t>::max() ? left : left + 1,
                                    budget.time_is_up);
    }
    std::uint64_t tree_bytes(DirectoryReader& reader, const std::string& path, const EntryMetadata& metadata,
                             unsigned depth) {
      if (metadata.is_name_surrogate()) return 0;
      if (!metadata.is_directory()) {
        ++files;
        return metadata.size;
      }
      std::vector<DirectoryEntry> entries;
      const Listing listing = reader.list_directory(path, entries, listing_budget());
      if (!listing) return 0;
      std::uint64_t total = 0;
      for (const DirectoryEntry& entry : entries)
        if (allows(depth + 1))
          total = core::saturating_add(total, tree_bytes(reader, path + "/" + entry.name, entry.metadata, depth + 1));
      if (listing.cut) exhausted = true;
      return total;
    }
  };

  static void remove_description(const std::string& base, const std::string& name) {
    RemovalOptions options;
    options.links = LinkRule::remove_itself;
    (void)remove_folder({base, {"Trash", "info", name}}, options);
  }

  // Descriptions whose item is gone belong to nothing; those of items that stayed are kept.
  static void remove_orphan_descriptions(const Bin& bin) {
    DirectoryReader& reader = system_directory_reader();
    std::vector<DirectoryEntry> items;
    if (bin.has_files && !reader.list_directory(bin.files, items, ListingBudget::whole())) return;
    std::set<std::string> present;
    for (const DirectoryEntry& item : items) present.insert(item.name);
    std::vector<DirectoryEntry> descriptions;
    if (!reader.list_directory(bin.info, descriptions, ListingBudget::whole())) return;
    constexpr std::string_view kSuffix = ".trashinfo";
    for (const DirectoryEntry& description : descriptions) {
      const std::string_view name = description.name;
      if (description.metadata.is_directory() || !name.ends_with(kSuffix) || name.size() == kSuffix.size()) continue;
      if (present.contains(std::string(name.substr(0, name.size() - kSuffix.size())))) continue;
      remove_description(bin.base, description.name);
    }
  }
};

// One line of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::optional<std::string> user_dirs_entry(const std::string& content, std::string_view key, const std::string& home) {
  for (std::string_view rest = content; !rest.empty();) {
    const auto end = rest.find('\n');
    std::string_view line = core::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with(key) || line.substr(key.size()).find('=') != 0) continue;
    std::string_view value = line.substr(key.size() + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    std::string folder;
    if (value.starts_with("$HOME")) {
      folder = home + std::string(value.substr(5));
    } else if (value.starts_with("/")) {
      folder = std::string(value);
    } else {
      return std::nullopt;
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A folder set to the home folder itself is switched off.
    if (folder == home) return std::nullopt;
    return folder;
  }
  return std::nullopt;
}

}  // namespace

CleanupLocations cleanup_locations() {
  const std::string home = home_folder();
  const std::string cache = xdg_folder("XDG_CACHE_HOME", ".cache");
  CleanupLocations locations;
  judge_private_temp_folder(locations);
  if (!cache.empty()) {
    locations.chromium_user_data = {cache + "/microsoft-edge", cache + "/google-chrome", cache + "/chromium"};
    locations.firefox_profiles = cache + "/mozilla/firefox";
  }
  if (!home.empty()) locations.never_cleaned.push_back(home);
  return locations;
}

std::vector<std::string> known_user_folders() {
  const std::string home = home_folder();
  if (home.empty()) return {};
  const std::string config = xdg_folder("XDG_CONFIG_HOME", ".config");
  const auto content = core::read_file(fs::path(config) / "user-dirs.dirs");
  struct Known {
    const char* key;
    const char* fallback;
  };
  constexpr Known kKnown[] = {{"XDG_DOWNLOAD_DIR", "Downloads"},  {"XDG_DESKTOP_DIR", "Desktop"},
                              {"XDG_DOCUMENTS_DIR", "Documents"}, {"XDG_PICTURES_DIR", "Pictures"},
                              {"XDG_VIDEOS_DIR", "Videos"},       {"XDG_MUSIC_DIR", "Music"}};
  std::vector<std::string> folders;
  for (const Known& known : kKnown) {
    auto folder = content ? user_dirs_entry(*content, known.key, home) : std::nullopt;
    folders.push_back(folder ? *folder : home + "/" + known.fallback);
  }
  return folders;
}

RecycleBin& system_recycle_bin() {
  static FreedesktopTrash trash;
  return trash;
}

}  // namespace ondra::platform
