// The names a program is recognised by, and the registry keys that bear one of them.
#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "platform/text_case.hpp"
#include "uninstall/residue.hpp"

namespace ondra::uninstall {

namespace {

// Entries must be in lower case, since the text is folded before it is compared and a capital here
// could never match. The array size must follow the number of entries: a size too large would
// leave empty entries, and those match an empty name. Temp, tmp, common, shared and installshield
// are generic but not in kPlaceFolderNames, so the search for a naming level climbs past them,
// while the others end it.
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

// Used in two ways: a level with one of these names never names a program, and an install location
// that has one at any depth gives no name at all.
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

// Lower case, because is_protected_software_key folds the key name first. The check comes before
// any name match, so one of these keys is not offered for removal even when the program bears the
// same name.
constexpr std::array<std::string_view, 7> kProtectedSoftwareKeys = {
    "classes", "windows", "policies", "microsoft", "windows nt", "wow6432node", "microsoft corporation"};

// Keys directly below SOFTWARE that are opened to look for the program's own subkey. The match
// ignores ASCII case, but the spelling given here is the one that goes into the residue's path and
// into the reason text.
constexpr std::array<std::string_view, 13> kVendors = {
    "Adobe",   "Dropbox", "Git",        "Google",       "JavaSoft", "Mozilla", "NVIDIA Corporation",
    "OpenVPN", "Spotify", "TeamViewer", "The Settlers", "WinRAR",   "7-Zip"};

constexpr std::string_view kOwnUninstallReason = "Chave de desinstalação que o próprio instalador criou e não removeu";

// Lowering ASCII letters keeps the length, so different sizes settle the answer before either text
// is copied.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::to_lower_ascii(a) == core::to_lower_ascii(b);
}

// Windows compares key and folder names without regard to case over all of Unicode.
bool is_name_candidate(const std::vector<std::string>& names, std::string_view text) {
  // The text is folded once and each stored name as it is compared, so the list keeps the names in
  // the spelling they were found with.
  const std::string folded = platform::lower_case_full(text);
  for (const auto& name : names)
    if (platform::lower_case_full(name) == folded) return true;
  return false;
}

// Empty text is refused explicitly, because find_first_not_of would also return npos for it.
bool is_hex(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// {8-4-4-4-12} hexadecimal digits, with or without the braces.
bool is_guid(std::string_view text) {
  // 38 characters are the 36 of the bare form plus two braces. With only one brace the text has 37
  // and fails the size check below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return false;
  // The dashes sit where the groups end: 8, then 8+1+4 = 13, 18 and 23. The last group starts at
  // 24 and its 12 digits end at 36, so no substr below can run past the text.
  for (std::size_t dash : {8u, 13u, 18u, 23u})
    if (text[dash] != '-') return false;
  return is_hex(text.substr(0, 8)) && is_hex(text.substr(9, 4)) && is_hex(text.substr(14, 4)) &&
         is_hex(text.substr(19, 4)) && is_hex(text.substr(24, 12));
}

// 3, 3.2.1, v12.0, app-1.0.9 (the versioned folders of self-updating programs).
bool is_version_number(std::string_view text) {
  // The lowered copy must stay alive in a variable of its own, because rest is only a view into
  // it.
  const std::string lower = core::to_lower_ascii(text);
  std::string_view rest = lower;
  if (rest.starts_with("app-")) rest.remove_prefix(4);
  if (rest.starts_with('v')) rest.remove_prefix(1);
  // "app-1.0.9" arrives here as "1.0.9" and "v12.0" as "12.0". A bare "app-" or "v" is now empty
  // and is refused before front() is called. "3." and "1..2" are no versions, and neither is
  // "7-Zip", whose dash fails the last test.
  if (rest.empty() || rest.front() < '0' || rest.front() > '9' || rest.back() == '.') return false;
  return rest.find_first_not_of("0123456789.") == std::string_view::npos && rest.find("..") == std::string_view::npos;
}

// Whole levels are compared, at any depth: C:\Windows\Acme passes through a system folder,
// C:\Windows Tools\Acme does not.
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

}  // namespace

// The nearest level of a folder that names a program: from its last level up, past the levels
// programs keep below their own folder (bin, x64, common, a version...). A folder that names a
// place (Documents, Program Files) or a profile's own folder (the level below Users) ends the
// search with nothing: what lies above it is no program's.

std::optional<FolderName> naming_level_of_folder(const std::string& folder) {
  const auto parsed = platform::parse_windows_path(folder);
  const auto& levels = parsed.levels;
  bool climbed = false;
  // The test lowers i before the body runs, so the unsigned index visits the last level down to 0
  // and an empty path skips the loop. For C:\Program Files\Acme\Hub\bin\x64 it passes x64 and bin
  // and stops at Hub, with climbed set.
  for (std::size_t i = levels.size(); i-- > 0;) {
    const bool profile_folder = i > 0 && platform::lower_case_full(levels[i - 1]) == "users";
    const std::string lower = platform::lower_case_full(core::trim(levels[i]));
    const bool place = std::find(kPlaceFolderNames.begin(), kPlaceFolderNames.end(), lower) != kPlaceFolderNames.end();
    // This must come before names_no_program, which also accepts the place names and would make
    // the search climb past them. With C:\Users\someone\bin, bin is passed and then the profile
    // folder ends the search, so a user's name is never taken for a program's.
    if (place || profile_folder) return std::nullopt;
    if (!names_no_program(levels[i])) {
      // The folder is rebuilt from the prefix and the levels down to the one found, so the levels
      // climbed past are left out. A path without a prefix starts from a single backslash.
      std::string at = parsed.prefix;
      for (std::size_t j = 0; j <= i; ++j)
        at = platform::join_windows_path(at.empty() ? std::string("\\") : at, levels[j]);
      // The climbed flag tells callers that the registered folder was a deeper one;
      // names_of_own_levels only doubts names that were found that way.
      return FolderName{levels[i], std::move(at), climbed};
    }
    climbed = true;
  }
  return std::nullopt;
}

std::optional<std::string> program_name_of_folder(const std::string& folder) {
  auto found = naming_level_of_folder(folder);
  if (!found) return std::nullopt;
  return std::move(found->name);
}

// Runs the naming search twice, the second time from the parent of the folder found first.
// C:\Program Files\Acme\Hub\bin gives Hub, then C:\Program Files\Acme gives Acme. For C:\Program
// Files\Hub the second search meets a place folder at once and there is no vendor.
std::optional<std::string> vendor_level_of_folder(const std::string& folder) {
  const auto found = naming_level_of_folder(folder);
  if (!found) return std::nullopt;
  const std::size_t slash = found->folder.rfind('\\');
  if (slash == std::string::npos) return std::nullopt;
  return program_name_of_folder(found->folder.substr(0, slash));
}

namespace {

// The climb and wildcard test reads the text as registered, before normalising, and the system
// folder test reads the normalised path. Either one discards the whole location rather than trying
// a level higher up.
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
    // In "C:\Program Files\Acme\remove.exe" /S the text between the first two quotes is the
    // program. If the quote is never closed, the rest of the command is taken.
    const std::size_t close = command.find('"', open + 1);
    program = command.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  } else {
    std::size_t pos = 0, end = command.size();
    while (pos < command.size()) {
      // decode_utf8 moves pos past the character it reads, so the start is kept here and the
      // program ends just before the white space. Reading whole characters also lets white space
      // outside ASCII end it. If none is found, end still holds the full length.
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
  // No system folder test is needed here. For C:\Windows\System32\tool.exe the search climbs past
  // system32 and then stops at windows, which is a place, so nothing is named.
  return program_name_of_folder(normalized.substr(0, slash));
}

// A key name holding the id's separator would give an id that reads back as another key.
bool fits_an_id(std::string_view name) { return name.find('|') == std::string_view::npos; }

// A name joined to a folder must name one folder inside it: no separator, no drive colon, no
// level made only of dots (Windows drops trailing dots, so "..." is the folder itself).
bool names_one_level(std::string_view name) {
  if (name.find_first_of("\\/:") != std::string_view::npos) return false;
  // This also refuses empty text, in which no character other than a dot can be found.
  return name.find_first_not_of('.') != std::string_view::npos;
}

// The vendor's own key: the subkeys that bear one of the names.
void add_vendor_residue(Registry& registry, HiveView root, std::string_view vendor,
                        const std::vector<std::string>& names, std::vector<RegistryResidue>& found) {
  const std::string vendor_path = "SOFTWARE\\" + std::string(vendor);
  auto opened = open_registry_key(registry, root.hive, vendor_path, root.view);
  if (!opened.key) return;
  const auto subkeys = list_registry_subkeys(*opened.key);
  // A key that can't be opened or listed adds nothing; the search goes on with the next key or
  // root, and no error reaches the caller.
  if (subkeys.code != platform::kRegistryOk) return;
  for (const auto& name : subkeys.names) {
    // Candidates are compared as whole names without regard to case, not loosely: a subkey
    // "Acme-Hub" does not match the name "Acme Hub" here. The looser match is left to
    // add_own_levels_below.
    if (is_protected_software_key(name) || !is_name_candidate(names, name) || !fits_an_id(name)) continue;
    found.push_back(make_registry_residue(
        registry, root.hive, root.view, vendor_path + "\\" + name,
        "Chave do fabricante " + std::string(vendor) + " com o nome exato do aplicativo", "medium"));
  }
}

void add_software_residue(Registry& registry, HiveView root, const std::vector<std::string>& names,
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
      // A vendor's key that bears the program's own name is offered as a whole, so its subkeys are
      // not searched as well. With the name Git, SOFTWARE\Git is found once, with high confidence.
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
  // The union of the generic names, GUIDs, version numbers and the two lists below. Both the climb
  // through a folder's levels and the choice of name candidates rest on it, so a word added to one
  // of the lists changes which folders and which registry keys are found.
  if (is_generic_folder_name(trimmed) || is_guid(trimmed) || is_version_number(trimmed)) return true;
  const std::string lower = platform::lower_case_full(trimmed);
  // A generic lambda, because the two arrays differ in size and so are different types.
  const auto listed = [&lower](const auto& names) {
    return std::find(names.begin(), names.end(), lower) != names.end();
  };
  return listed(kLevelsOfNoProgram) || listed(kSystemFolderNames);
}

// Keeps the list free of empty names, of names that differ only in case, and of names that could
// match unrelated keys. The first spelling added stays. Names with a separator, a colon or '|' are
// refused because a name may later become one level of a path and part of a residue id.
void add_name_candidate(std::vector<std::string>& names, std::string_view text) {
  const std::string_view trimmed = core::trim(text);
  if (trimmed.empty() || is_name_candidate(names, trimmed) || names_no_program(trimmed)) return;
  if (!names_one_level(trimmed) || !fits_an_id(trimmed)) return;
  names.emplace_back(trimmed);
}

// Drops the text in parentheses and then one trailing version: "Acme Hub 3.2.1 (x64)" becomes
// "Acme Hub 3.2.1" and then "Acme Hub". The result may be empty, which add_name_candidate refuses.
std::string folder_name_from_display_name(std::string_view display_name) {
  std::string kept;
  int depth = 0;
  for (char c : display_name) {
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A stray ')' is dropped without taking the depth below zero; otherwise the text after it
      // would count as being inside parentheses. A '(' that is never closed drops the rest of the
      // name.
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
  // Both a dot and a digit are required, so "Acme 7" and "Acme 2019" keep their number, which may
  // be part of the name. "Acme v3.2" also stays whole, because of the letter.
  if (dot && digit && only_version) return std::string(core::trim(std::string_view(trimmed).substr(0, space)));
  return trimmed;
}

bool is_protected_software_key(std::string_view name) {
  const std::string lower = core::to_lower_ascii(name);
  for (auto key : kProtectedSoftwareKeys)
    if (lower == key) return true;
  return false;
}

namespace {

// The legal forms a publisher's name ends in.
constexpr std::array<std::string_view, 22> kLegalForms = {
    "inc", "incorporated", "corp", "corporation", "co",  "company", "ltd", "limited", "llc", "gmbh", "ag",
    "sa",  "ltda",         "srl",  "bv",          "plc", "pty",     "kg",  "oy",      "ab",  "as",   "me"};

bool is_ascii_word_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool any_name_leads(std::string_view level, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [level](const std::string& name) { return level_leads_name(level, name); });
}

}  // namespace

// Splits at ASCII characters that are neither letter nor digit, and where a capital follows a
// small letter. "AcmeHub" and "acme-hub" both give acme, hub, while "ACMEHub" stays one word.
// Digits do not split: "Hub2Go" gives hub2go.
std::vector<std::string> name_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool after_lower = false;
  const auto end_word = [&] {
    // Folding waits until the word is whole, so a letter of several bytes is never lowered in
    // pieces. Empty words, as between two separators, are dropped.
    if (!word.empty()) words.push_back(platform::lower_case_full(word));
    word.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {  // a letter of another alphabet, or accented: part of the word
      word += text[i];
      after_lower = false;
      continue;
    }
    if (!is_ascii_word_char(c)) {
      end_word();
      after_lower = false;
      continue;
    }
    if (after_lower && c >= 'A' && c <= 'Z') end_word();
    word += text[i];
    after_lower = c >= 'a' && c <= 'z';
  }
  end_word();
  return words;
}

// Makes spellings comparable: "7-Zip", "7 zip" and "7Zip" all become "7zip". Text made only of
// punctuation gives an empty string, so callers test for that before they compare; two empty
// results would count as equal.
std::string loose_name(std::string_view text) {
  std::string joined;
  for (const auto& word : name_words(text)) joined += word;
  return joined;
}

bool level_leads_name(std::string_view level, std::string_view name) {
  const std::string loose_level = loose_name(level);
  if (loose_level.empty()) return false;
  // Equality of the joined words comes first, so that "ACMEHub" matches "Acme Hub" although they
  // split differently.
  if (loose_level == loose_name(name)) return true;
  const auto level_words = name_words(level);
  const auto name_words_ = name_words(name);
  // The level must match whole words from the start: "Acme" leads "Acme Hub", "Acm" does not, and
  // "Acme Hub" does not lead "Acme". The size test also keeps std::equal from reading past the end
  // of the name's words.
  return level_words.size() < name_words_.size() &&
         std::equal(level_words.begin(), level_words.end(), name_words_.begin());
}

std::string vendor_of_publisher(std::string_view publisher) {
  auto words = name_words(publisher);
  // "Acme Software, Inc." gives "acme software". The last remaining word is never removed, so a
  // publisher called just "AG" keeps a name.
  while (words.size() > 1 && std::find(kLegalForms.begin(), kLegalForms.end(), words.back()) != kLegalForms.end())
    words.pop_back();
  std::string vendor;
  for (const auto& word : words) vendor += (vendor.empty() ? "" : " ") + word;
  return vendor;
}

std::optional<std::string> name_level_shared(std::string_view level, const std::vector<OtherProgram>& others) {
  const std::string loose_level = loose_name(level);
  if (loose_level.empty()) return std::nullopt;
  for (const auto& other : others) {
    // A level counts as shared when it leads one of the other program's names or its publisher,
    // but a vendor level must be equal as a whole. With another program called "Acme Sync", the
    // level "Acme" is shared. The first program that matches supplies the text.
    const bool their_name = any_name_leads(level, other.names) || level_leads_name(level, other.display_name);
    const bool their_publisher = other.publisher && level_leads_name(level, vendor_of_publisher(*other.publisher));
    const bool their_vendor = std::any_of(other.vendor_levels.begin(), other.vendor_levels.end(),
                                          [&](const std::string& vendor) { return loose_name(vendor) == loose_level; });
    if (their_name || their_publisher || their_vendor) return used_by_text(other);
  }
  return std::nullopt;
}

std::vector<std::string> own_levels_below(std::string_view vendor, const std::vector<std::string>& names,
                                          const std::vector<std::string>& registered_folders) {
  std::vector<std::string> levels;
  // Levels are compared loosely, so "Acme Hub" and "AcmeHub" are kept once. Words such as
  // "updater" are refused, so for "Acme Updater" below Acme the remainder does not claim a subkey
  // that may be common to the vendor's programs.
  const auto add = [&levels](std::string level) {
    if (level.empty() || names_no_program(level) || !names_one_level(level)) return;
    for (const auto& known : levels)
      if (loose_name(known) == loose_name(level)) return;
    levels.push_back(std::move(level));
  };
  const auto vendor_words = name_words(vendor);
  for (const auto& name : names) {
    // A name equal to the vendor's would only point back at the vendor, not at something of the
    // program's own below it.
    if (loose_name(name) == loose_name(vendor)) continue;
    add(name);  // the whole name below its vendor: Acme\Acme Hub
    const auto words = name_words(name);
    // For the vendor "Acme" and the name "Acme Hub" the remainder "hub" is added as well, which
    // finds SOFTWARE\Acme\Hub. The remainder is in lower case, which does no harm because
    // add_own_levels_below compares loosely.
    if (level_leads_name(vendor, name) && words.size() > vendor_words.size()) {
      std::string rest;
      for (std::size_t i = vendor_words.size(); i < words.size(); ++i) rest += (rest.empty() ? "" : " ") + words[i];
      add(rest);
    }
  }
  for (const auto& folder : registered_folders) {
    const auto folder_levels = platform::parse_windows_path(folder).levels;
    // The level right below the vendor in a registered folder also counts: C:\Program
    // Files\Acme\Hub\bin adds Hub. Writing i + 1 < size rather than size - 1 avoids wrapping round
    // when there are no levels.
    for (std::size_t i = 0; i + 1 < folder_levels.size(); ++i)
      if (loose_name(folder_levels[i]) == loose_name(vendor)) add(folder_levels[i + 1]);
  }
  return levels;
}

// Removes names that belong to a folder shared with other programs. If the uninstaller is in
// C:\Program Files\Acme\bin and the program is called "Acme Hub", climbing gives Acme; once
// another program has its footprint below that folder, or shares the name, Acme is dropped so that
// the vendor's keys are not taken for this program's.
std::vector<std::string> names_of_own_levels(const InstalledApp& app, std::vector<std::string> names,
                                             const std::vector<OtherProgram>& others, const PathIdentity& paths) {
  std::vector<std::string> folders;
  if (app.install_location && !climbs_or_matches(*app.install_location))
    folders.push_back(paths.plain(*app.install_location));
  if (app.uninstall_string) {
    const std::string program = paths.plain(program_of_command(*app.uninstall_string));
    if (const std::size_t slash = program.rfind('\\'); slash != std::string::npos)
      folders.push_back(program.substr(0, slash));
  }
  const std::string display = loose_name(folder_name_from_display_name(app.display_name));
  for (const auto& folder : folders) {
    const auto found = naming_level_of_folder(folder);
    // A name found without climbing, or one that equals the display name, stays even if others
    // share it.
    if (!found || !found->climbed || loose_name(found->name) == display) continue;
    const std::string level_key = platform::lower_case_full(found->folder);
    const bool another_lives_below = std::any_of(others.begin(), others.end(), [&](const OtherProgram& other) {
      return std::any_of(other.footprint.begin(), other.footprint.end(), [&](const std::string& footprint) {
        return key_within(platform::lower_case_full(paths.plain(footprint)), level_key);
      });
    });
    if (!another_lives_below && !name_level_shared(found->name, others)) continue;
    std::erase_if(names, [&](const std::string& name) {
      return platform::lower_case_full(name) == platform::lower_case_full(found->name);
    });
  }
  return names;
}

std::optional<std::string> held_name_of_other(std::string_view held, std::string_view parent,
                                              const std::vector<OtherProgram>& others) {
  if (names_no_program(held)) return std::nullopt;
  const std::string loose_held = loose_name(held);
  // The joined form catches a key split over two levels: Hub below Acme gives "acmehub", which
  // matches a program called "Acme Hub". With no parent it stays empty, and the test for an empty
  // name below keeps that from matching.
  const std::string loose_joined = parent.empty() ? std::string() : loose_name(parent) + loose_held;
  if (loose_held.empty()) return std::nullopt;
  for (const auto& other : others) {
    std::vector<std::string> names = other.names;
    names.push_back(other.display_name);
    for (const auto& name : names) {
      const std::string loose = loose_name(name);
      if (!loose.empty() && (loose == loose_held || loose == loose_joined)) return used_by_text(other);
    }
  }
  return std::nullopt;
}

// Three sources are tried in turn: the install location, the uninstaller's folder and the display
// name. When two of them differ only in case, the spelling of the earlier one is kept.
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
  // The id holds hive, path and view, and later steps parse it to find the key again; the path
  // field, which leaves out the view, is for display. Existence is read once, when the residue is
  // built.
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

// Walks the key and its subkeys depth first, handing each value (with the key it is in) and
// each subkey below to the callers; at most `left` values and subkeys in all.
template <typename OnValue, typename OnSubkey>
void walk_key_below(Registry& registry, const RegistryLocation& key, const std::string& relative, std::uint32_t& left,
                    const OnValue& on_value, const OnSubkey& on_subkey) {
  auto opened =
      open_registry_key(registry, key.hive, relative.empty() ? key.path : key.path + "\\" + relative, key.view);
  if (!opened.key) return;
  for (const auto& value : list_registry_value_names(*opened.key).names) {
    // The budget is passed by reference through the recursion, so it limits the whole tree and not
    // each key. Once it reaches zero, the levels still open return as well.
    if (left == 0) return;
    --left;
    on_value(*opened.key, relative, value);
  }
  for (const auto& name : list_registry_subkeys(*opened.key).names) {
    if (left == 0) return;
    --left;
    const std::string below = relative.empty() ? name : relative + "\\" + name;
    // A subkey is reported before it is opened, so one that can't be read still appears by name,
    // only without its contents.
    on_subkey(below);
    walk_key_below(registry, key, below, left, on_value, on_subkey);
  }
}

void read_key_level(Registry& registry, const RegistryLocation& key, std::uint32_t& left,
                    RegistryKeyContents& contents) {
  walk_key_below(
      registry, key, "", left,
      [&contents](auto&, const std::string& relative, const std::string& value) {
        // Only value names are recorded, not their data. The NUL keeps the key path apart from the
        // value name: value "b\c" in key "a" and value "c" in key "a\b" would otherwise look
        // alike. It is built with a count because a "\0" literal would append nothing.
        contents.entries.push_back("value " + relative + std::string(1, '\0') + value);
      },
      [&contents](const std::string& below) { contents.entries.push_back("key " + below); });
}

// Each subkey below the key, at any depth, with the level it sits in: (its name, its parent's
// name, or the key's own name for a direct subkey).
std::vector<std::pair<std::string, std::string>> held_key_names(const RegistryKeyContents& contents,
                                                                const std::string& own_name) {
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& entry : contents.entries) {
    if (!entry.starts_with("key ")) continue;
    const auto levels = platform::parse_windows_path(std::string_view(entry).substr(4)).levels;
    if (levels.empty()) continue;
    // Only direct subkeys are given a parent name. For deeper ones it is empty, which turns off
    // the joined match in held_name_of_other and leaves their own name to be compared.
    names.emplace_back(levels.back(), levels.size() == 1 ? own_name : std::string());
  }
  return names;
}

// The name a SOFTWARE key, a vendor's key or a product key below a vendor was found by;
// nothing for any other key (an Uninstall entry is named by its own program, whatever other
// programs are called).
std::optional<std::string> name_key_was_found_by(const std::string& path) {
  const auto levels = platform::parse_windows_path(path).levels;
  if (levels.empty() || core::to_lower_ascii(levels[0]) != "software") return std::nullopt;
  // Two levels are SOFTWARE\Acme and three are SOFTWARE\Acme\Hub. An entry under
  // SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall has six and so gives no name.
  if (levels.size() == 2 || levels.size() == 3) return levels.back();
  return std::nullopt;
}

// In HKLM the two registry views are two keys; in a user's hive they reach one.
bool same_key_or_above(const RegistryLocation& key, const std::string& folded_path, const RegistryLocation& theirs) {
  if (theirs.hive != key.hive || (key.hive == RegistryHive::hklm && theirs.view != key.view)) return false;
  const std::string their_path = platform::lower_case_full(theirs.path);
  // True when the other program's key is this one or lies inside it, so that removing this key
  // would take the other's with it. The caller passes its own path already folded.
  return their_path == folded_path || key_inside(their_path, folded_path);
}

}  // namespace

RegistryKeyContents read_registry_key_contents(Registry& registry, const RegistryLocation& location,
                                               std::uint32_t limit) {
  RegistryKeyContents contents;
  contents.present = registry_key_exists(registry, location.hive, location.path, location.view);
  if (!contents.present) return contents;
  std::uint32_t left = limit;
  read_key_level(registry, location, left, contents);
  // A tree with exactly as many entries as the limit also counts as incomplete, because with
  // nothing left the walk can't tell whether more followed.
  contents.complete = left > 0;
  // Sorting makes two readings of the same key comparable whatever order the registry lists it in.
  std::sort(contents.entries.begin(), contents.entries.end());
  return contents;
}

std::optional<std::string> key_used_by_other(const RegistryResidue& key, const RegistryKeyContents& contents,
                                             const std::vector<OtherProgram>& others) {
  const auto location = parse_registry_location(key.id);
  if (!location) return std::nullopt;
  const std::string path = platform::lower_case_full(location->path);
  // The checks go from firm to loose: another program's registered key at or below this one, then
  // the name this key was found by, then the names of the subkeys it holds. The first that applies
  // gives the reason.
  for (const auto& other : others)
    if (const auto theirs = parse_registry_location(other.id); theirs && same_key_or_above(*location, path, *theirs))
      return used_by_text(other);
  const auto found_by = name_key_was_found_by(location->path);
  if (found_by)
    if (auto shared = name_level_shared(*found_by, others)) return shared;
  for (const auto& [held, parent] : held_key_names(contents, found_by.value_or("")))
    if (auto used = held_name_of_other(held, parent, others)) return used;
  return std::nullopt;
}

namespace {

// A value's text as the folder or file it names: the whole text, and the program when the
// text is a command line.
std::vector<std::string> paths_in_value(const PathIdentity& paths, const std::string& value) {
  const std::string expanded =
      expand_windows_variables(value, [&paths](std::string_view name) { return paths.variable(name); });
  std::vector<std::string> found;
  for (const std::string& text : {expanded, program_of_command(expanded)}) {
    const std::string key = paths.key(text);
    // Only text that becomes a path with a drive letter, such as c:\acme, is kept; plain words,
    // numbers and relative paths drop out. The whole text and the program are both tried, because
    // a value may be a folder with spaces or a command with arguments.
    if (key.size() >= 3 && key[1] == ':' && key[2] == '\\') found.push_back(key);
  }
  return found;
}

void read_value_texts(Registry& registry, const RegistryLocation& key, std::uint32_t& left,
                      std::vector<std::string>& texts) {
  walk_key_below(
      registry, key, "", left,
      [&texts](auto& opened, const std::string&, const std::string& value) {
        // Values that can't be read as a string are skipped. They still use up the budget, as do
        // the subkeys, although the callback for those does nothing.
        if (auto text = read_registry_string(opened, value)) texts.push_back(std::move(*text));
      },
      [](const std::string&) {});
}

// The program's own key below a vendor key that other programs share.
void add_own_levels_below(Registry& registry, const RegistryLocation& vendor_key, const std::vector<std::string>& names,
                          const std::vector<std::string>& registered_folders, std::vector<RegistryResidue>& found) {
  const std::string vendor = platform::last_windows_level(vendor_key.path).value_or(vendor_key.path);
  const auto own_levels = own_levels_below(vendor, names, registered_folders);
  if (own_levels.empty()) return;
  auto opened = open_registry_key(registry, vendor_key.hive, vendor_key.path, vendor_key.view);
  if (!opened.key) return;
  for (const auto& name : list_registry_subkeys(*opened.key).names) {
    const bool own = std::any_of(own_levels.begin(), own_levels.end(),
                                 [&](const std::string& level) { return loose_name(level) == loose_name(name); });
    if (!own || is_protected_software_key(name) || !fits_an_id(name)) continue;
    const std::string path = vendor_key.path + "\\" + name;
    const std::string id = registry_location_id(vendor_key.hive, path, vendor_key.view);
    // The same subkey can be reached through the known vendors, the program's own folders and a
    // shared vendor key, so one already listed under this id is not added again.
    if (std::any_of(found.begin(), found.end(), [&id](const RegistryResidue& known) { return known.id == id; }))
      continue;
    found.push_back(make_registry_residue(registry, vendor_key.hive, vendor_key.view, path,
                                          "Chave do fabricante " + vendor + " com o nome exato do aplicativo",
                                          "medium"));
  }
}

// The vendor levels the program's own folders sit below (Acme for C:\\Program Files\\Acme\\Hub):
// there its own key is looked for below the vendor's.
void add_keys_below_own_vendors(Registry& registry, const std::vector<std::string>& names,
                                const std::vector<std::string>& registered_folders,
                                std::vector<RegistryResidue>& found) {
  std::vector<std::string> vendors;
  for (const auto& folder : registered_folders)
    if (auto vendor = vendor_level_of_folder(folder))
      if (!is_protected_software_key(*vendor) && fits_an_id(*vendor) && names_one_level(*vendor) &&
          std::find(vendors.begin(), vendors.end(), *vendor) == vendors.end())
        vendors.push_back(std::move(*vendor));
  for (const auto root : kMachineAndUserViews)
    for (const auto& vendor : vendors)
      add_own_levels_below(registry, RegistryLocation{root.hive, root.view, "SOFTWARE\\" + vendor}, names,
                           registered_folders, found);
}

}  // namespace

std::optional<std::string> key_values_name_other(Registry& registry, const RegistryLocation& location,
                                                 const ResidueRules& rules) {
  std::vector<std::string> texts;
  std::uint32_t left = kFingerprintEntries;
  read_value_texts(registry, location, left, texts);
  for (const auto& text : texts)
    for (const auto& named : paths_in_value(rules.paths, text))
      for (const auto& other : rules.others)
        for (const auto& footprint : other.footprint)
          if (is_own_folder_key(footprint, rules.protected_roots) && key_within(named, footprint))
            return used_by_text(other);
  return std::nullopt;
}

std::vector<RegistryResidue> find_registry_residue(Registry& registry, const std::string& app_id,
                                                   const std::vector<std::string>& names,
                                                   const std::vector<OtherProgram>& others,
                                                   const std::vector<std::string>& registered_folders) {
  std::vector<RegistryResidue> found;
  const auto location = parse_registry_location(app_id);
  if (!location) return found;
  // The parent is tested rather than the path, so an entry below Uninstall is offered but the
  // Uninstall key itself is not: its parent ends at CurrentVersion.
  if (const auto parent = location->path.rfind('\\');
      parent != std::string::npos &&
      location->path.substr(0, parent).find("CurrentVersion\\Uninstall") != std::string::npos)
    found.push_back(make_registry_residue(registry, location->hive, location->view, location->path,
                                          std::string(kOwnUninstallReason), "high"));
  for (const auto root : kMachineAndUserViews) add_software_residue(registry, root, names, found);
  // This has to follow the search above, because only add_own_levels_below looks for ids already
  // in the list; the other way round, a key could be listed twice.
  add_keys_below_own_vendors(registry, names, registered_folders, found);
  // A key another program needs as well is shown, never offered with high confidence; below a
  // vendor key that others share, the program's own key is offered instead.
  for (std::size_t i = 0; i < found.size(); ++i) {
    // This reference must not be used after add_own_levels_below is called at the end of the body,
    // since appending may move the elements.
    RegistryResidue& key = found[i];
    const auto key_location = parse_registry_location(key.id);
    const auto contents =
        key_location ? read_registry_key_contents(registry, *key_location, kFingerprintEntries) : RegistryKeyContents{};
    // The assignment is meant: the reason is stored in the residue and tested in one step. An
    // empty one leaves the confidence as it was.
    if (!(key.blocked_reason = key_used_by_other(key, contents, others))) continue;
    key.confidence = "medium";
    const auto by_name = key_location ? name_key_was_found_by(key_location->path) : std::nullopt;
    // Only a key directly below SOFTWARE can be a vendor's key with the program's own key under
    // it. A shared key at three levels is just lowered to medium confidence.
    const bool software_level = key_location && platform::parse_windows_path(key_location->path).levels.size() == 2;
    if (software_level && by_name) {
      const RegistryLocation vendor_key = *key_location;
      add_own_levels_below(registry, vendor_key, names, registered_folders, found);
    }
  }
  return found;
}

}  // namespace ondra::uninstall
