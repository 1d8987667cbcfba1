// The names a program is recognised by, and the registry keys that bear one of them.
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

bool is_name_candidate(const std::vector<std::string>& names, std::string_view text) {
  for (const auto& name : names)
    if (equals_ignoring_ascii_case(name, text)) return true;
  return false;
}

bool passes_through_system_folder(const std::string& location) {
  for (const auto& level : platform::parse_windows_path(location).levels) {
    const std::string lower = platform::lower_case_full(level);
    for (auto system : kSystemFolderNames)
      if (lower == system) return true;
  }
  return false;
}

std::string after_last_backslash(std::string_view text) {
  const std::size_t slash = text.rfind('\\');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

// A registered path that climbs with ".." or holds a wildcard says nothing trustworthy about
// where the program lives: its last level may be any folder of the user's.
bool climbs_or_matches(std::string_view path) {
  return path.find("..") != std::string_view::npos || path.find_first_of("*?") != std::string_view::npos;
}

std::optional<std::string> name_from_install_location(const std::string& location) {
  if (climbs_or_matches(location)) return std::nullopt;
  const std::string normalized = normalize_windows_path(location);
  if (passes_through_system_folder(normalized)) return std::nullopt;
  return after_last_backslash(normalized);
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
  return after_last_backslash(std::string_view(normalized).substr(0, slash));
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

void add_name_candidate(std::vector<std::string>& names, std::string_view text) {
  const std::string_view trimmed = core::trim(text);
  if (trimmed.empty() || is_name_candidate(names, trimmed) || is_generic_folder_name(trimmed)) return;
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

std::optional<std::string> key_used_by_other(const RegistryResidue& key, const std::vector<OtherProgram>& others) {
  const auto location = parse_registry_location(key.id);
  if (!location) return std::nullopt;
  const std::string path = platform::lower_case_full(location->path);
  // The name a SOFTWARE key or a vendor's key was found by; nothing for any other key (an
  // Uninstall entry is named by its own program, whatever other programs are called).
  std::optional<std::string> found_by;
  const auto levels = platform::parse_windows_path(location->path).levels;
  if (!levels.empty() && core::to_lower_ascii(levels[0]) == "software") {
    if (levels.size() == 2) found_by = levels[1];
    if (levels.size() == 3)
      for (auto vendor : kVendors)
        if (equals_ignoring_ascii_case(vendor, levels[1])) found_by = levels[2];
  }
  for (const auto& other : others) {
    if (const auto theirs = parse_registry_location(other.id); theirs && theirs->hive == location->hive &&
                                                               theirs->view == location->view &&
                                                               platform::lower_case_full(theirs->path) == path)
      return used_by_text(other);
    if (found_by && is_name_candidate(other.names, *found_by)) return used_by_text(other);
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
  for (auto& key : found)
    if ((key.blocked_reason = key_used_by_other(key, others))) key.confidence = "medium";
  return found;
}

}  // namespace ondra::uninstall
