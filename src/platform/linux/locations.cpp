#include "platform/locations.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/linux/xdg_folders.hpp"

namespace ondra::platform {

namespace {

namespace fs = std::filesystem;

std::string home_folder() {
  auto home = linux_folders::home_folder();
  return home ? home->string() : std::string();
}

std::string xdg_folder(const char* name, const char* below_home) {
  auto folder = linux_folders::xdg_base_folder(name, below_home);
  return folder ? folder->string() : std::string();
}

// The temporary folder is the user's own only when no other user can write into it: cleaning a
// shared one such as /tmp would delete other programs' sockets and files.
std::optional<std::string> private_temp_folder() {
  const auto folder = linux_folders::absolute_variable("TMPDIR");
  if (!folder) return std::nullopt;
  const std::string temp = folder->string();
  struct stat info {};
  if (::lstat(temp.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  if (info.st_uid != ::geteuid()) return std::nullopt;
  if ((info.st_mode & (S_IWOTH | S_ISVTX)) != 0) return std::nullopt;
  return temp;
}

fs::path trash_folder() {
  const std::string data = xdg_folder("XDG_DATA_HOME", ".local/share");
  if (data.empty()) return {};
  return fs::path(data) / "Trash";
}

std::uint64_t tree_bytes(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (error) return 0;
  if (!fs::is_directory(status)) {
    if (fs::is_symlink(status)) return 0;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
  }
  std::uint64_t total = 0;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
    total += tree_bytes(it->path());
  return total;
}

// The freedesktop trash of the home folder: what was deleted lies in files/, and each item's
// description in info/ under the item's name with ".trashinfo" appended.
class FreedesktopTrash final : public RecycleBin {
 public:
  core::Result<RecycleBinContents> query() override {
    const fs::path files = trash_folder() / "files";
    RecycleBinContents contents;
    std::error_code error;
    if (trash_folder().empty() || !fs::exists(fs::symlink_status(files, error))) return contents;
    for (fs::directory_iterator it(files, error), end; !error && it != end; it.increment(error)) {
      ++contents.items;
      contents.bytes += tree_bytes(it->path());
    }
    if (error) return core::fail("A Lixeira não pôde ser consultada: " + core::system_error_text(error));
    return contents;
  }

  core::Status empty() override {
    const fs::path trash = trash_folder();
    if (trash.empty()) return core::ok_status();
    bool every_item_went = remove_entries(trash / "files", [&](const fs::path& item) {
      std::error_code ignored;
      fs::remove(trash / "info" / (item.filename().string() + ".trashinfo"), ignored);
    });
    // Descriptions whose item is already gone belong to nothing.
    every_item_went = remove_entries(trash / "info", [](const fs::path&) {}) && every_item_went;
    if (!every_item_went) return core::fail("A Lixeira não pôde ser esvaziada por completo.");
    return core::ok_status();
  }

 private:
  template <class OnRemoved>
  static bool remove_entries(const fs::path& folder, OnRemoved on_removed) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error))) return true;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      entries.push_back(it->path());
    if (error) return false;
    bool all = true;
    for (const fs::path& entry : entries) {
      std::error_code removal;
      fs::remove_all(entry, removal);  // a link is removed, never followed
      if (removal) {
        all = false;
        continue;
      }
      on_removed(entry);
    }
    return all;
  }
};

class UnlinkRemover final : public FileRemover {
 public:
  // Unlinking needs no write permission on the file itself, so read-only files go as well.
  bool remove_file(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
  bool remove_directory(const std::string& path) override { return ::rmdir(path.c_str()) == 0; }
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
  locations.user_temp = private_temp_folder();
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

FileRemover& system_file_remover() {
  static UnlinkRemover remover;
  return remover;
}

}  // namespace ondra::platform
