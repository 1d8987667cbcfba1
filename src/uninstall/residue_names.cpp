// The names a program is recognised by, and the registry keys that bear one of them.
#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "platform/text_case.hpp"
#include "uninstall/residue.hpp"

namespace ondra::uninstall {

namespace {

constexpr std::array<std::string_view, 22> kGenericFolderNames = {"tmp",           "temp",
                                                                  "users",         "music",
                                                                  "local",         "videos",
                                                                  "common",        "shared",
                                                                  "windows",       "desktop",
                                                                  "roaming",       "appdata",
                                                                  "pictures",      "packages",
                                                                  "microsoft",     "documents",
                                                                  "downloads",     "programdata",
                                                                  "windowsapps",   "program files",
                                                                  "installshield", "program files (x86)"};

constexpr std::array<std::string_view, 5> kSystemFolderNames = {"windows", "system32", "syswow64", "boot", "recovery"};

// Generic folders that name a place of their own: above one of them no level names a program.
constexpr std::array<std::string_view, 17> kPlaceFolderNames = {"users",
                                                                "music",
                                                                "local",
                                                                "videos",
                                                                "windows",
                                                                "desktop",
                                                                "roaming",
                                                                "appdata",
                                                                "pictures",
                                                                "programdata",
                                                                "windowsapps",
                                                                "program files",
                                                                "program files (x86)",
                                                                "documents",
                                                                "downloads",
                                                                "microsoft",
                                                                "packages"};

// Levels that programs put below their own folder, or that installers share: they name no
// program, so a path's name is taken from the level above them.
constexpr std::array<std::string_view, 47> kLevelsOfNoProgram = {
    "bin",       "bin64",   "bin32",       "sbin",    "lib",       "lib64",        "tools",        "tool",
    "uninstall", "uninst",  "uninstaller", "unins",   "installer", "install",      "setup",        "x64",
    "x86",       "amd64",   "arm64",       "win32",   "win64",     "i386",         "64bit",        "32bit",
    "app",       "apps",    "application", "common",  "programs",  "program",      "files",        "data",
    "update",    "updater", "updates",     "current", "latest",    "release",      "resources",    "scripts",
    "redist",    "support", "cache",       "config",  "logs",      "common files", "package cache"};

constexpr std::array<std::string_view, 7> kProtectedSoftwareKeys = {
    "classes", "windows", "policies", "microsoft", "windows nt", "wow6432node", "microsoft corporation"};

constexpr std::array<std::string_view, 13> kVendors = {
    "Adobe",   "Dropbox", "Git",        "Google",       "JavaSoft", "Mozilla", "NVIDIA Corporation",
    "OpenVPN", "Spotify", "TeamViewer", "The Settlers", "WinRAR",   "7-Zip"};

struct SoftwareRoot {
  RegistryHive hive;
  RegistryView view;
};
constexpr std::array<SoftwareRoot, 4> kSoftwareRoots = {{{RegistryHive::hklm, RegistryView::bits64},
                                                         {RegistryHive::hklm, RegistryView::bits32},
                                                         {RegistryHive::hkcu, RegistryView::bits64},
                                                         {RegistryHive::hkcu, RegistryView::bits32}}};

constexpr std::string_view kOwnUninstallReason = "Chave de desinstalação que o próprio instalador criou e não removeu";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::to_lower_ascii(a) == core::to_lower_ascii(b);
}

// Windows compares key and folder names without regard to case over all of Unicode.
bool is_name_candidate(const std::vector<std::string>& names, std::string_view text) {
  const std::string folded = platform::lower_case_full(text);
  for (const auto& name : names)
    if (platform::lower_case_full(name) == folded) return true;
  return false;
}

bool is_hex(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// {8-4-4-4-12} hexadecimal digits, with or without the braces.
bool is_guid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return false;
  for (std::size_t dash : {8u, 13u, 18u, 23u})
    if (text[dash] != '-') return false;
  return is_hex(text.substr(0, 8)) && is_hex(text.substr(9, 4)) && is_hex(text.substr(14, 4)) &&
         is_hex(text.substr(19, 4)) && is_hex(text.substr(24, 12));
}

// 3, 3.2.1, v12.0, app-1.0.9 (the versioned folders of self-updating programs).
bool is_version_number(std::string_view text) {
  const std::string lower = core::to_lower_ascii(text);
  std::string_view rest = lower;
  if (rest.starts_with("app-")) rest.remove_prefix(4);
  if (rest.starts_with('v')) rest.remove_prefix(1);
  if (rest.empty() || rest.front() < '0' || rest.front() > '9' || rest.back() == '.') return false;
  return rest.find_first_not_of("0123456789.") == std::string_view::npos && rest.find("..") == std::string_view::npos;
}

bool passes_through_system_folder(const std::string& location) {
  for (const auto& level : platform::parse_windows_path(location).levels) {
    const std::string lower = platform::lower_case_full(level);
    for (auto system : kSystemFolderNames)
      if (lower == system) return true;
  }
  return false;
}

// A registered path that climbs with ".." or holds a wildcard says nothing trustworthy about
// where the program lives: its last level may be any folder of the user's.
bool climbs_or_matches(std::string_view path) {
  return path.find("..") != std::string_view::npos || path.find_first_of("*?") != std::string_view::npos;
}

// The nearest level of a folder that names a program: from its last level up, past the levels
// programs keep below their own folder (bin, x64, common, a version...). A folder that names a
// place (Documents, Program Files) or a profile's own folder (the level below Users) ends the
// search with nothing: what lies above it is no program's.
}  // namespace

std::optional<std::string> program_name_of_folder(const std::string& folder) {
  const auto levels = platform::parse_windows_path(folder).levels;
  for (std::size_t i = levels.size(); i-- > 0;) {
    const bool profile_folder = i > 0 && platform::lower_case_full(levels[i - 1]) == "users";
    const std::string lower = platform::lower_case_full(core::trim(levels[i]));
    const bool place = std::find(kPlaceFolderNames.begin(), kPlaceFolderNames.end(), lower) != kPlaceFolderNames.end();
    if (place || profile_folder) return std::nullopt;
    if (!names_no_program(levels[i])) return levels[i];
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> name_from_install_location(const std::string& location) {
  if (climbs_or_matches(location)) return std::nullopt;
  const std::string normalized = normalize_windows_path(location);
  if (passes_through_system_folder(normalized)) return std::nullopt;
  return program_name_of_folder(normalized);
}

// The folder the uninstaller lives in names the program; a bare program name (MsiExec.exe)
// names nothing.
std::optional<std::string> name_from_uninstall_command(const std::string& command) {
  std::string program;
  if (const std::size_t open = command.find('"'); open != std::string::npos) {
    const std::size_t close = command.find('"', open + 1);
    program = command.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  } else {
    std::size_t pos = 0, end = command.size();
    while (pos < command.size()) {
      const std::size_t at = pos;
      if (core::is_white_space(core::decode_utf8(command, pos))) {
        end = at;
        break;
      }
    }
    program = command.substr(0, end);
  }
  if (climbs_or_matches(program)) return std::nullopt;
  const std::string normalized = normalize_windows_path(program);
  const std::size_t slash = normalized.rfind('\\');
  if (slash == std::string::npos) return std::nullopt;
  return program_name_of_folder(normalized.substr(0, slash));
}

// A key name holding the id's separator would give an id that reads back as another key.
bool fits_an_id(std::string_view name) { return name.find('|') == std::string_view::npos; }

// A name joined to a folder must name one folder inside it: no separator, no drive colon, no
// level made only of dots (Windows drops trailing dots, so "..." is the folder itself).
bool names_one_level(std::string_view name) {
  if (name.find_first_of("\\/:") != std::string_view::npos) return false;
  return name.find_first_not_of('.') != std::string_view::npos;
}

// The vendor's own key: the subkeys that bear one of the names.
void add_vendor_residue(Registry& registry, SoftwareRoot root, std::string_view vendor,
                        const std::vector<std::string>& names, std::vector<RegistryResidue>& found) {
  const std::string vendor_path = "SOFTWARE\\" + std::string(vendor);
  auto opened = open_registry_key(registry, root.hive, vendor_path, root.view);
  if (!opened.key) return;
  const auto subkeys = list_registry_subkeys(*opened.key);
  if (subkeys.code != platform::kRegistryOk) return;
  for (const auto& name : subkeys.names) {
    if (is_protected_software_key(name) || !is_name_candidate(names, name) || !fits_an_id(name)) continue;
    found.push_back(make_registry_residue(
        registry, root.hive, root.view, vendor_path + "\\" + name,
        "Chave do fabricante " + std::string(vendor) + " com o nome exato do aplicativo", "medium"));
  }
}

void add_software_residue(Registry& registry, SoftwareRoot root, const std::vector<std::string>& names,
                          std::vector<RegistryResidue>& found) {
  auto software = open_registry_key(registry, root.hive, "SOFTWARE", root.view);
  if (!software.key) return;
  const auto subkeys = list_registry_subkeys(*software.key);
  if (subkeys.code != platform::kRegistryOk) return;
  for (const auto& name : subkeys.names) {
    if (is_protected_software_key(name) || !fits_an_id(name)) continue;
    if (is_name_candidate(names, name)) {
      found.push_back(make_registry_residue(registry, root.hive, root.view, "SOFTWARE\\" + name,
                                            "Chave de software com o nome exato do aplicativo (" + name + ")", "high"));
      continue;
    }
    for (auto vendor : kVendors)
      if (equals_ignoring_ascii_case(vendor, name)) add_vendor_residue(registry, root, vendor, names, found);
  }
}

}  // namespace

bool is_generic_folder_name(std::string_view text) {
  const std::string lower = platform::lower_case_full(core::trim(text));
  for (auto generic : kGenericFolderNames)
    if (lower == generic) return true;
  return false;
}

bool names_no_program(std::string_view level) {
  const std::string_view trimmed = core::trim(level);
  if (is_generic_folder_name(trimmed) || is_guid(trimmed) || is_version_number(trimmed)) return true;
  const std::string lower = platform::lower_case_full(trimmed);
  const auto listed = [&lower](const auto& names) {
    return std::find(names.begin(), names.end(), lower) != names.end();
  };
  return listed(kLevelsOfNoProgram) || listed(kSystemFolderNames);
}

void add_name_candidate(std::vector<std::string>& names, std::string_view text) {
  const std::string_view trimmed = core::trim(text);
  if (trimmed.empty() || is_name_candidate(names, trimmed) || names_no_program(trimmed)) return;
  if (!names_one_level(trimmed) || !fits_an_id(trimmed)) return;
  names.emplace_back(trimmed);
}

std::string folder_name_from_display_name(std::string_view display_name) {
  std::string kept;
  int depth = 0;
  for (char c : display_name) {
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      kept += c;
    }
  }
  const std::string trimmed(core::trim(kept));
  const std::size_t space = trimmed.rfind(' ');
  if (space == std::string::npos) return trimmed;
  const std::string_view last = std::string_view(trimmed).substr(space + 1);
  bool dot = false, digit = false, only_version = true;
  for (char c : last) {
    if (c == '.')
      dot = true;
    else if (c >= '0' && c <= '9')
      digit = true;
    else
      only_version = false;
  }
  if (dot && digit && only_version) return std::string(core::trim(std::string_view(trimmed).substr(0, space)));
  return trimmed;
}

bool is_protected_software_key(std::string_view name) {
  const std::string lower = core::to_lower_ascii(name);
  for (auto key : kProtectedSoftwareKeys)
    if (lower == key) return true;
  return false;
}

std::vector<std::string> collect_name_candidates(const InstalledApp& app) {
  std::vector<std::string> names;
  if (app.install_location)
    if (auto name = name_from_install_location(*app.install_location)) add_name_candidate(names, *name);
  if (app.uninstall_string)
    if (auto name = name_from_uninstall_command(*app.uninstall_string)) add_name_candidate(names, *name);
  add_name_candidate(names, folder_name_from_display_name(app.display_name));
  return names;
}

RegistryResidue make_registry_residue(Registry& registry, RegistryHive hive, RegistryView view,
                                      const std::string& key_path, std::string reason, std::string confidence) {
  RegistryResidue residue;
  residue.id = registry_location_id(hive, key_path, view);
  residue.hive = std::string(hive_text(hive));
  residue.view = std::string(view_text(view));
  residue.path = residue.hive + "\\" + key_path;
  residue.reason = std::move(reason);
  residue.confidence = std::move(confidence);
  residue.exists = registry_key_exists(registry, hive, key_path, view);
  return residue;
}

namespace {

void read_key_level(Registry& registry, const RegistryLocation& key, const std::string& relative, std::uint32_t& left,
                    RegistryKeyContents& contents) {
  auto opened =
      open_registry_key(registry, key.hive, relative.empty() ? key.path : key.path + "\\" + relative, key.view);
  if (!opened.key) return;
  for (const auto& value : list_registry_value_names(*opened.key).names) {
    if (left == 0) return;
    --left;
    contents.entries.push_back("value " + relative + std::string(1, '\0') + value);
  }
  for (const auto& name : list_registry_subkeys(*opened.key).names) {
    if (left == 0) return;
    --left;
    const std::string below = relative.empty() ? name : relative + "\\" + name;
    contents.entries.push_back("key " + below);
    read_key_level(registry, key, below, left, contents);
  }
}

// The names of every subkey below the key, at any depth, folded.
std::vector<std::string> held_key_names(const RegistryKeyContents& contents) {
  std::vector<std::string> names;
  for (const auto& entry : contents.entries) {
    if (!entry.starts_with("key ")) continue;
    const auto levels = platform::parse_windows_path(std::string_view(entry).substr(4)).levels;
    if (!levels.empty()) names.push_back(platform::lower_case_full(levels.back()));
  }
  return names;
}

// The name a SOFTWARE key or a vendor's key was found by; nothing for any other key (an
// Uninstall entry is named by its own program, whatever other programs are called).
std::optional<std::string> name_key_was_found_by(const std::string& path) {
  const auto levels = platform::parse_windows_path(path).levels;
  if (levels.empty() || core::to_lower_ascii(levels[0]) != "software") return std::nullopt;
  if (levels.size() == 2) return levels[1];
  if (levels.size() == 3)
    for (auto vendor : kVendors)
      if (equals_ignoring_ascii_case(vendor, levels[1])) return levels[2];
  return std::nullopt;
}

// In HKLM the two registry views are two keys; in a user's hive they reach one.
bool same_key_or_above(const RegistryLocation& key, const std::string& folded_path, const RegistryLocation& theirs) {
  if (theirs.hive != key.hive || (key.hive == RegistryHive::hklm && theirs.view != key.view)) return false;
  const std::string their_path = platform::lower_case_full(theirs.path);
  return their_path == folded_path || key_inside(their_path, folded_path);
}

}  // namespace

RegistryKeyContents read_registry_key_contents(Registry& registry, const RegistryLocation& location,
                                               std::uint32_t limit) {
  RegistryKeyContents contents;
  contents.present = registry_key_exists(registry, location.hive, location.path, location.view);
  if (!contents.present) return contents;
  std::uint32_t left = limit;
  read_key_level(registry, location, "", left, contents);
  contents.complete = left > 0;
  std::sort(contents.entries.begin(), contents.entries.end());
  return contents;
}

std::optional<std::string> key_used_by_other(const RegistryResidue& key, const RegistryKeyContents& contents,
                                             const std::vector<OtherProgram>& others) {
  const auto location = parse_registry_location(key.id);
  if (!location) return std::nullopt;
  const std::string path = platform::lower_case_full(location->path);
  const auto found_by = name_key_was_found_by(location->path);
  const auto held = held_key_names(contents);
  for (const auto& other : others) {
    if (const auto theirs = parse_registry_location(other.id); theirs && same_key_or_above(*location, path, *theirs))
      return used_by_text(other);
    if (found_by && is_name_candidate(other.names, *found_by)) return used_by_text(other);
    for (const auto& name : other.names)
      if (std::find(held.begin(), held.end(), platform::lower_case_full(name)) != held.end())
        return used_by_text(other);
  }
  return std::nullopt;
}

std::vector<RegistryResidue> find_registry_residue(Registry& registry, const std::string& app_id,
                                                   const std::vector<std::string>& names,
                                                   const std::vector<OtherProgram>& others) {
  std::vector<RegistryResidue> found;
  const auto location = parse_registry_location(app_id);
  if (!location) return found;
  if (const auto parent = location->path.rfind('\\');
      parent != std::string::npos &&
      location->path.substr(0, parent).find("CurrentVersion\\Uninstall") != std::string::npos)
    found.push_back(make_registry_residue(registry, location->hive, location->view, location->path,
                                          std::string(kOwnUninstallReason), "high"));
  for (const auto root : kSoftwareRoots) add_software_residue(registry, root, names, found);
  // A key another program needs as well is shown, never offered with high confidence.
  for (auto& key : found) {
    const auto key_location = parse_registry_location(key.id);
    const auto contents =
        key_location ? read_registry_key_contents(registry, *key_location, kFingerprintEntries) : RegistryKeyContents{};
    if ((key.blocked_reason = key_used_by_other(key, contents, others))) key.confidence = "medium";
  }
  return found;
}

}  // namespace ondra::uninstall
