// Which folders may be a program's residue, which may never be removed and why, and the
// bounded tree of each candidate that the user reviews before choosing what to remove.
#include <algorithm>
#include <array>

#include "platform/protected_folders.hpp"
#include "platform/text_case.hpp"
#include "uninstall/residue.hpp"

namespace ondra::uninstall {

namespace {

using platform::WindowsFiles;

// These names are compared with whole lower-case levels at any depth of the path, so each entry
// must be written in lower case. D:\Games\Boot\Data is refused through its level "boot", while
// D:\Bootcamp\Data does not match.
constexpr std::array<std::string_view, 5> kSystemFolderNames = {"windows", "system32", "syswow64", "boot", "recovery"};
// Matched like the system names above: one such level anywhere refuses the path, so C:\Program
// Files\Common Files\Acme is refused even though its last level is a program's own.
constexpr std::array<std::string_view, 13> kSharedFolderNames = {"common files",
                                                                 "windowsapps",
                                                                 "uninstall tools",
                                                                 "windows defender",
                                                                 "windows defender advanced threat protection",
                                                                 "windows nt",
                                                                 "microsoft shared",
                                                                 "windows installer",
                                                                 "installer",
                                                                 "package cache",
                                                                 "microsoft.net",
                                                                 "dotnet",
                                                                 "reference assemblies"};

// A variable that is unset or empty adds no root; the fixed roots below still cover the usual
// places then.
constexpr std::array<std::string_view, 7> kRootVariables = {
    "ProgramFiles", "ProgramFiles(x86)", "PROGRAMDATA", "LOCALAPPDATA", "APPDATA", "USERPROFILE", "WINDIR"};
// Protected in addition to the variables' values, so the default places stay covered when the
// environment is missing or points elsewhere.
constexpr std::array<std::string_view, 5> kFixedRoots = {"C:\\Windows", "C:\\Program Files", "C:\\Program Files (x86)",
                                                         "C:\\ProgramData", "C:\\Users"};
// The user's known folders below the profile: a program registered with one of them as its
// install location must never have it offered for removal.
constexpr std::array<std::string_view, 19> kProfileFolders = {"Documents",
                                                              "Desktop",
                                                              "Downloads",
                                                              "Pictures",
                                                              "Music",
                                                              "Videos",
                                                              "AppData",
                                                              "AppData\\Local",
                                                              "AppData\\LocalLow",
                                                              "AppData\\Roaming",
                                                              "AppData\\Local\\Programs",
                                                              "OneDrive",
                                                              "Favorites",
                                                              "Contacts",
                                                              "Links",
                                                              "Saved Games",
                                                              "Searches",
                                                              "3D Objects",
                                                              "AppData\\Local\\Temp"};
// Folders of ProgramData that Windows and installers share.
constexpr std::array<std::string_view, 3> kSharedProgramData = {"Microsoft", "Package Cache", "Packages"};
// Windows' own data in every profile.
constexpr std::array<std::string_view, 2> kMicrosoftProfileFolders = {"AppData\\Roaming\\Microsoft",
                                                                      "AppData\\Local\\Microsoft"};
// Where a program registered in a user's hive may have folders besides its owner's profile. The
// value of each variable is allowed together with the fixed roots below.
constexpr std::array<std::string_view, 3> kSharedInstallVariables = {"ProgramFiles", "ProgramFiles(x86)",
                                                                     "PROGRAMDATA"};
constexpr std::array<std::string_view, 3> kSharedInstallRoots = {"C:\\Program Files", "C:\\Program Files (x86)",
                                                                 "C:\\ProgramData"};
constexpr std::string_view kWindowsDataText = "Dados do Windows protegidos";
constexpr std::string_view kOtherUserText = "Pasta do perfil de outro usuário";
constexpr std::string_view kOutsideOwnerText = "Fora do perfil do usuário que registrou o programa";
constexpr std::string_view kProfileListKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// Their order is the order in which candidates are tried. The variable's name travels with its
// folder, because LOCALAPPDATA gets an extra look below its Programs folder.
constexpr std::array<std::string_view, 5> kSearchVariables = {"ProgramFiles", "ProgramFiles(x86)", "PROGRAMDATA",
                                                              "LOCALAPPDATA", "APPDATA"};

// When a folder is both too deep and past the budget, this text is the one shown.
constexpr std::string_view kDepthText = "Profundidade máxima da árvore atingida";
constexpr std::string_view kBudgetText = "Limite de itens da árvore atingido";

// No environment function, an unset variable and an empty value all give nothing. Callers can
// therefore join a name to the result without building a path on an empty root.
std::optional<std::string> set_variable(const ResidueMachine& machine, std::string_view name) {
  if (!machine.environment) return std::nullopt;
  auto value = machine.environment(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// Takes "c:\a\b" apart into "c:", "a" and "b". The drive counts as a level, an empty level is
// kept, and an empty text gives one empty level, so the result always has at least one element.
std::vector<std::string> split_levels(const std::string& lower) {
  std::vector<std::string> levels;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = lower.find('\\', at);
    levels.push_back(lower.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return levels;
    at = end + 1;
  }
}

// "c:\" becomes "c:", and a text made only of backslashes becomes empty; the length and emptiness
// tests in check_removable_path count on this form.
std::string without_trailing_backslashes(std::string_view text) {
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  return std::string(text);
}

// True for every kind of reparse point, which is wider than the name surrogate test used for links
// in a listing. Metadata that could not be had counts as no reparse point.
bool is_reparse_point(const std::optional<platform::EntryMetadata>& metadata) {
  return metadata && (metadata->attributes & platform::kAttributeReparsePoint) != 0;
}

// A directory that is a link is not a folder here: it becomes a leaf in the tree and is never put
// on the measuring stack.
bool listed_as_folder(const platform::EntryMetadata& metadata) {
  return metadata.is_directory() && !metadata.is_name_surrogate();
}

ResidueFolderNode folder_node(const std::string& normalized, std::string name) {
  ResidueFolderNode node;
  node.id = normalized;
  node.name = std::move(name);
  node.kind = "folder";
  node.path = normalized;
  return node;
}

// One entry of a folder before it becomes a node. `path` is used for further reading, `normalized`
// for sorting and for the node's id; a set `own_reason` keeps the walk from entering it.
struct ChildRecord {
  std::string path;
  std::string normalized;
  bool folder = false;
  std::uint64_t size = 0;
  std::optional<std::string> own_reason;
};

// Turns a listing into records in display order, the biggest files first. The order matters beyond
// display, since walk_residue_tree cuts the tail when there are too many entries.
std::vector<ChildRecord> child_records(WindowsFiles& files, const std::string& folder,
                                       const platform::WindowsListing& listing, std::uint32_t budget) {
  std::vector<ChildRecord> records;
  // With the budget spent no child folder could be entered any more, so the metadata of the
  // entries is not read either.
  if (budget == 0) return records;
  for (const auto& entry : listing.entries) {
    ChildRecord record;
    record.path = platform::join_windows_path(folder, entry.name);
    record.normalized = normalize_windows_path(record.path);
    record.folder = listed_as_folder(entry.metadata);
    // A folder's size is not known from its listing entry, so it sorts as zero; its measured size
    // is set later on its own node.
    record.size = record.folder ? 0 : entry.metadata.size;
    // The entry's own metadata is read apart from the listing, so a reparse point that the listing
    // shows as a folder is marked as well and stays unread.
    if (is_reparse_point(files.own_metadata(record.path))) record.own_reason = std::string(kLinkReason);
    records.push_back(std::move(record));
  }
  // Size descending, then normalized path. Files of 300 and 20 bytes with folders b and a come out
  // as 300, 20, a, b; the path as second key keeps the order the same from one reading to the
  // next.
  std::stable_sort(records.begin(), records.end(), [](const ChildRecord& a, const ChildRecord& b) {
    if (a.size != b.size) return a.size > b.size;
    return a.normalized < b.normalized;
  });
  return records;
}

// Also used for links and for folders that carry a reason of their own, so the kind "file" here
// means a node without children that the walk did not enter.
ResidueFolderNode leaf_node(const ChildRecord& record) {
  ResidueFolderNode node;
  node.id = record.normalized;
  node.name = platform::last_windows_level(record.normalized).value_or(record.normalized);
  node.kind = "file";
  node.path = record.normalized;
  node.size_bytes = record.size;
  node.blocked_reason = record.own_reason;
  return node;
}

}  // namespace

namespace {

// The profile's own folders that no installer owns: its dot-folders (.ssh, .gnupg, .config...)
// and its folders of source code.
std::vector<std::string> profile_own_folders(const PathIdentity& paths, const std::string& profile) {
  // The dot-folders are found by listing the profile's first level. The source code folders are
  // added by name without asking whether they exist, so the result may name folders that are not
  // there.
  std::vector<std::string> folders;
  const auto listing = paths.files().list(paths.plain(profile));
  for (const auto& entry : listing.entries)
    if (entry.name.starts_with('.') && entry.metadata.is_directory())
      folders.push_back(platform::join_windows_path(profile, entry.name));
  for (auto name : platform::work_folder_names()) folders.push_back(platform::join_windows_path(profile, name));
  return folders;
}

// What the registry says about profiles, as raw paths. The keys of `by_sid` are lower-cased, so a
// lookup must lower-case the SID too.
struct RegisteredProfiles {
  std::vector<std::string> folders;  // where profiles are made (ProfilesDirectory)
  std::map<std::string, std::string> by_sid;
  std::vector<std::string> shared;  // Default and Public
};

// A missing or unreadable list gives an empty result rather than a failure; read_profiles then
// works from the fixed folders, the environment and the disk.
RegisteredProfiles registered_profiles(Registry& registry) {
  RegisteredProfiles profiles;
  // The 64-bit view is named explicitly, so the answer does not depend on the registry redirection
  // of a 32-bit process.
  auto list = open_registry_key(registry, RegistryHive::hklm, kProfileListKey, RegistryView::bits64);
  if (!list.key) return profiles;
  if (auto folder = read_registry_string(*list.key, "ProfilesDirectory"))
    profiles.folders.push_back(std::move(*folder));
  for (std::string_view value : {"Default", "Public"})
    if (auto folder = read_registry_string(*list.key, value)) profiles.shared.push_back(std::move(*folder));
  for (const auto& sid : list_registry_subkeys(*list.key).names) {
    auto profile = open_registry_key(registry, RegistryHive::hklm, std::string(kProfileListKey) + "\\" + sid,
                                     RegistryView::bits64);
    // A profile key that cannot be opened, or that has no image path, is passed over and the
    // remaining ones are still read.
    if (!profile.key) continue;
    if (auto folder = read_registry_string(*profile.key, "ProfileImagePath"))
      profiles.by_sid.emplace(platform::lower_case_full(sid), std::move(*folder));
  }
  return profiles;
}

// The profile a program registered in a user's hive belongs to.
std::optional<std::string> owner_profile(Registry& registry, const RegisteredProfiles& registered,
                                         const ResidueMachine& machine, const std::string& app_id) {
  // An id outside HKU, or one that does not parse, belongs to the current user. For HKU the first
  // level of the path is the SID: "S-1-5-21-7-1001\Software\Acme" splits into that SID and
  // "Software\Acme".
  const auto location = parse_registry_location(app_id);
  const auto user_profile = set_variable(machine, "USERPROFILE");
  if (!location || location->hive != RegistryHive::hku) return user_profile;
  const std::size_t slash = location->path.find('\\');
  // A path with no level below the SID names no program's key, so no owner can be told.
  if (slash == std::string::npos) return std::nullopt;
  const std::string sid = location->path.substr(0, slash);
  if (const auto found = registered.by_sid.find(platform::lower_case_full(sid)); found != registered.by_sid.end())
    return found->second;
  // The current user's own hive, read through HKU, is the same key as through HKCU.
  if (registry_key_exists(registry, RegistryHive::hkcu, location->path.substr(slash + 1), location->view))
    return user_profile;
  // With no owner known, read_profiles leaves no profile out of the others, not even the current
  // user's.
  return std::nullopt;
}

// Every profile of the machine, whose it is and which are the others': the registered ones,
// Default and Public, the current user's, and every folder where profiles are made.
ProfileSet read_profiles(Registry& registry, const PathIdentity& paths, const ResidueMachine& machine,
                         const std::string& app_id) {
  // Gathers `all` as raw paths, in which the same profile may appear several times, and then
  // derives `owner` and `others` as path keys. Consumers of `all` have to tolerate the repeats.
  const RegisteredProfiles registered = registered_profiles(registry);
  ProfileSet set;
  const auto add = [&set](std::string profile) {
    if (!profile.empty()) set.all.push_back(std::move(profile));
  };
  for (const auto& [sid, profile] : registered.by_sid) add(profile);
  for (const auto& profile : registered.shared) add(profile);
  std::vector<std::string> profile_folders = registered.folders;
  profile_folders.push_back("C:\\Users");
  add("C:\\Users\\Default");
  add("C:\\Users\\Public");
  if (auto profile = set_variable(machine, "USERPROFILE")) add(*profile);
  // Reparse points among the profile folders are left out: C:\Users\All Users, for one, is a link
  // to ProgramData and not anybody's profile.
  for (const auto& folder : profile_folders)
    for (const auto& entry : paths.files().list(paths.plain(folder)).entries)
      if (entry.metadata.is_directory() && (entry.metadata.attributes & platform::kAttributeReparsePoint) == 0)
        add(platform::join_windows_path(folder, entry.name));
  // Must be set before the loop below, which leaves the owner's key out of the others. An unset
  // owner equals no key, so every profile then lands there.
  if (auto owner = owner_profile(registry, registered, machine, app_id)) set.owner = paths.key(*owner);
  for (const auto& profile : set.all) {
    std::string key = paths.key(profile);
    // Comparing keys instead of raw texts merges the repeats of `all`, for example C:\Users\Public
    // found both by its fixed name and by listing.
    if (key.empty() || key == set.owner || std::find(set.others.begin(), set.others.end(), key) != set.others.end())
      continue;
    set.others.push_back(std::move(key));
  }
  return set;
}

// Every hive except HKLM counts as a user's. An id that does not parse gives false.
bool is_users_hive(const std::string& app_id) {
  const auto location = parse_registry_location(app_id);
  return location && location->hive != RegistryHive::hklm;
}

}  // namespace

// `machine.files` is dereferenced here, so it must be set before any rules are built.
ResidueRules::ResidueRules(const ResidueMachine& machine) : paths(*machine.files, machine.environment) {}

namespace {

// The folders above a path key, nearest first, down to the first level below the drive.
std::vector<std::string> keys_above(std::string key) {
  std::vector<std::string> above;
  for (std::size_t slash = key.rfind('\\'); slash != std::string::npos && slash > 2; slash = key.rfind('\\')) {
    key.resize(slash);
    // For a key without a drive: once only its first level is left, there is no folder above it to
    // report.
    if (key.find('\\') == std::string::npos) break;
    above.push_back(key);
  }
  return above;
}

// An identity that could not be read adds nothing, and the path's text remains the only
// protection. An identity already present keeps its first text, so the order of the calls decides
// which reason is shown.
void remember(std::map<platform::FileIdentity, std::string>& ids, const std::optional<platform::FileIdentity>& id,
              const std::string& text) {
  if (id) ids.emplace(*id, text);
}

}  // namespace

// A folder directly below a drive counts too (C:\xampp): only the drive itself and the
// protected roots are nobody's own.
bool is_own_folder_key(const std::string& key, const std::vector<std::string>& protected_roots) {
  // The shortest own folder is four characters, as in "c:\x"; "c:" and "c:\" fail the length test.
  // The answer depends on the protected roots known so far, so they have to be filled in before
  // other programs are added.
  return key.size() >= 4 && key[1] == ':' && key[2] == '\\' &&
         std::find(protected_roots.begin(), protected_roots.end(), key) == protected_roots.end();
}

// Protects the folder and everything below it. The first reason given for a key stays, and
// check_removable_path takes the first matching entry, so a reason that should win has to be added
// earlier.
void ResidueRules::protect_subtree(std::string_view root, std::string reason) {
  std::string key = paths.key(root);
  if (key.empty()) return;
  for (const auto& [known, text] : protected_subtrees)
    if (known == key) return;
  remember(subtree_ids, paths.identity(key), reason);
  protected_subtrees.emplace_back(std::move(key), std::move(reason));
}

// Protects the folder itself and the folders above it, but not what lies inside: protecting
// C:\Program Files still leaves C:\Program Files\Acme removable.
void ResidueRules::protect(std::string_view root) {
  const std::string plain = paths.plain(root);
  if (plain.empty()) return;
  std::string key = platform::lower_case_full(plain);
  if (std::find(protected_roots.begin(), protected_roots.end(), key) != protected_roots.end()) return;
  remember(root_ids, paths.identity(plain), "Pasta conhecida do Windows");
  // Removing a folder above a protected one would take the protected one along, so the identities
  // of those folders are kept with a text of their own.
  for (const auto& above : keys_above(key))
    remember(above_root_ids, paths.identity(above), "Contém uma pasta conhecida do Windows");
  protected_roots.push_back(std::move(key));
}

// Stores another program with its folders turned into keys, and records what they are on their
// volume. Call it after the roots have been protected, because is_own_folder_key consults them.
void ResidueRules::add_other(OtherProgram other) {
  const std::string used = used_by_text(other);
  std::vector<std::string> footprint;
  for (const auto& folder : other.footprint) {
    std::string key = paths.key(folder);
    if (key.empty()) continue;
    // A drive's root is nobody's folder by its text, but a subst drive's root is the folder it
    // maps: its identity names that folder.
    const bool drive_root = key.size() == 2 && key[1] == ':';
    // A program may be registered with a shared root such as C:\Program Files. Its identity is not
    // recorded here, since refusal_by_identity would then refuse every folder below that root.
    if (is_own_folder_key(key, protected_roots) || drive_root) remember(footprint_ids, paths.identity(folder), used);
    // Kept apart as well, so that mapped_program_inside can look for these folders below a
    // candidate and can skip its search when there are none.
    if (drive_root) remember(mapped_root_ids, paths.identity(folder), used);
    for (const auto& above : keys_above(key)) remember(above_footprint_ids, paths.identity(above), used);
    footprint.push_back(std::move(key));
  }
  // From here on both lists hold keys, so used_by_other can compare them directly with the key of
  // a requested path.
  other.footprint = std::move(footprint);
  for (auto& folder : other.folders) folder = paths.key(folder);
  others.push_back(std::move(other));
}

// Returns the paths as found, with repeats and spelling differences; ResidueRules::protect turns
// each into a key and passes over those it already has.
std::vector<std::string> protected_install_roots(Registry& registry, const PathIdentity& paths,
                                                 const ResidueMachine& machine) {
  std::vector<std::string> roots;
  const auto add = [&roots](std::string path) {
    if (!path.empty()) roots.push_back(std::move(path));
  };
  for (auto variable : kRootVariables)
    if (auto value = set_variable(machine, variable)) add(*value);
  for (auto fixed : kFixedRoots) add(std::string(fixed));
  add("C:\\Users\\Default");
  add("C:\\Users\\Public");
  // The folder from the environment and the default one are both covered, since they can differ.
  for (const auto& data : {set_variable(machine, "PROGRAMDATA"), std::optional<std::string>("C:\\ProgramData")})
    if (data)
      for (auto shared : kSharedProgramData) add(platform::join_windows_path(*data, shared));
  // Only the list of all profiles is used, and that list does not depend on the program's id. The
  // known folders are protected in each of them, not just in the current user's.
  for (const auto& profile : read_profiles(registry, paths, machine, "").all) {
    add(profile);
    for (auto folder : kProfileFolders) add(platform::join_windows_path(profile, folder));
    for (auto& folder : profile_own_folders(paths, profile)) add(std::move(folder));
  }
  if (machine.known_folders)
    for (auto& folder : machine.known_folders()) add(std::move(folder));
  return roots;
}

// Adds the protected subtrees and, for a program from a user's hive, the list of places it may
// name. The Windows data goes in before the other users' profiles, so inside another profile's
// Microsoft folder the Windows reason is the one shown.
void protect_profiles(Registry& registry, const ResidueMachine& machine, const InstalledApp& app, ResidueRules& rules) {
  const ProfileSet profiles = read_profiles(registry, rules.paths, machine, app.id);
  // Every saved password and certificate of a user depends on what these hold (Protect,
  // Credentials, Crypto): nothing inside them is any program's residue.
  for (const auto& profile : profiles.all)
    for (auto microsoft : kMicrosoftProfileFolders)
      rules.protect_subtree(platform::join_windows_path(profile, microsoft), std::string(kWindowsDataText));
  for (const auto& data : {set_variable(machine, "PROGRAMDATA"), std::optional<std::string>("C:\\ProgramData")})
    if (data) rules.protect_subtree(platform::join_windows_path(*data, "Microsoft"), std::string(kWindowsDataText));
  for (const auto& other : profiles.others) rules.protect_subtree(other, std::string(kOtherUserText));
  // For a program registered for the whole machine `allowed_for_user` stays unset, and
  // check_removable_path then skips that test altogether.
  if (!is_users_hive(app.id)) return;
  // A user can write their own hive: what it names counts only in their own profile and where
  // programs install for everyone.
  std::vector<std::string> allowed;
  // An unknown owner adds no profile, which leaves just the shared install roots. A folder such as
  // D:\Data\Acme is then refused, as it also is with a known owner whose profile is elsewhere.
  if (profiles.owner) allowed.push_back(*profiles.owner);
  for (auto variable : kSharedInstallVariables)
    if (auto value = set_variable(machine, variable)) allowed.push_back(rules.paths.key(*value));
  for (auto fixed : kSharedInstallRoots) allowed.push_back(rules.paths.key(fixed));
  rules.allowed_for_user = std::move(allowed);
}

// There is no fixed fallback here, unlike for the protected roots: an unset variable means one
// place fewer to search.
std::vector<SearchRoot> residue_search_roots(const ResidueMachine& machine) {
  std::vector<SearchRoot> roots;
  for (auto variable : kSearchVariables)
    if (auto value = set_variable(machine, variable)) roots.push_back({std::string(variable), std::move(*value)});
  return roots;
}

namespace {

// A refusal by what the path is on its volume: the same folder, or one above or below it,
// reached by a spelling that text cannot tell apart.
std::optional<std::string> refusal_by_identity(const std::string& key, const ResidueRules& rules) {
  // Looks an identity up in one of the maps and gives its text; a missing identity matches
  // nothing.
  const auto found = [](const std::map<platform::FileIdentity, std::string>& ids,
                        const std::optional<platform::FileIdentity>& id) -> std::optional<std::string> {
    if (!id) return std::nullopt;
    const auto match = ids.find(*id);
    return match == ids.end() ? std::nullopt : std::optional<std::string>(match->second);
  };
  // A path without an identity, for instance one that does not exist, is not refused here; the
  // tests on its text have already run in check_removable_path.
  const auto own = rules.paths.identity(key);
  if (!own) return std::nullopt;
  // The order decides the text when several maps know the folder: protected subtrees first, then
  // known folders, then other programs.
  for (const auto* ids :
       {&rules.subtree_ids, &rules.root_ids, &rules.above_root_ids, &rules.footprint_ids, &rules.above_footprint_ids})
    if (auto refusal = found(*ids, own)) return refusal;
  // For the folders above, only protected subtrees and other programs' folders count. The plain
  // roots must stay out, or C:\Program Files\Acme would be refused because Program Files stands
  // above it.
  for (const auto& above : keys_above(key)) {
    const auto above_id = rules.paths.identity(above);
    for (const auto* ids : {&rules.subtree_ids, &rules.footprint_ids})
      if (auto refusal = found(*ids, above_id)) return refusal;
  }
  return std::nullopt;
}

// `p` must already be a key. A path is refused when it is another program's folder, contains one,
// or lies inside one.
std::optional<std::string> used_by_other(const std::string& p, const ResidueRules& rules) {
  for (const auto& other : rules.others) {
    for (const auto& o : other.footprint)
      if (p == o || key_inside(o, p) || (is_own_folder_key(o, rules.protected_roots) && key_inside(p, o)))
        return used_by_text(other);
    // The program's registered location is excused from the comparison with the other's `folders`,
    // but not from the footprint test above.
    if (p == rules.registered_location) continue;
    for (const auto& folder : other.folders)
      if (key_within(folder, p)) return used_by_text(other);
  }
  return std::nullopt;
}

}  // namespace

// Gives the reason for refusing a path, or nothing when no rule objects. The text rules run first
// and the identities, which need the disk, last; the first rule that applies supplies the text.
std::optional<std::string> check_removable_path(std::string_view path, const ResidueRules& rules) {
  // The traversal and wildcard test reads the text as given, before the normal form below
  // could apply a ".." level and hide it.
  const std::string expanded =
      expand_windows_variables(path, [&rules](std::string_view name) { return rules.paths.variable(name); });
  // Two dots in a row are enough, even inside a name. The variables are expanded before the test,
  // so a value that brings in a ".." level is caught too.
  if (expanded.find("..") != std::string::npos || expanded.find_first_of("*?") != std::string::npos)
    return "Caminho com curinga ou travessia de diretório";
  // From here on the path is a lower-case key without a trailing backslash, the form in which the
  // name lists and the rules' keys are compared.
  const std::string p = without_trailing_backslashes(rules.paths.key(expanded));
  if (p.empty()) return "Caminho vazio";
  // The length is tested first because p[1] is read next. Network paths, which begin with a
  // backslash, are refused here as well.
  if (p.size() == 1 || p[1] != ':' || p[0] == '\\') return "Caminho não absoluto do Windows";
  // "c:\" has been trimmed to "c:" and is too short. A folder directly below the drive is refused
  // too: "c:\acme" has no backslash from position 3 on, while "c:\acme\hub" has one at position 7
  // and goes on.
  if (p.size() < 4 || p.find('\\', 3) == std::string::npos) return "A raiz da unidade nunca é removida";
  const auto levels = split_levels(p);
  const auto has_level = [&levels](std::string_view name) {
    return std::find(levels.begin(), levels.end(), name) != levels.end();
  };
  for (auto name : kSystemFolderNames)
    if (has_level(name)) return "Caminho do sistema (" + std::string(name) + ")";
  for (auto name : kSharedFolderNames)
    if (has_level(name)) return "Pasta compartilhada (" + std::string(name) + ")";
  // Equality is tested before containment, so a known folder that also holds other known folders,
  // such as a profile, gets the text about itself.
  for (const auto& root : rules.protected_roots)
    if (p == root) return "Pasta conhecida do Windows";
  for (const auto& root : rules.protected_roots)
    if (key_inside(root, p)) return "Contém uma pasta conhecida do Windows";
  // Here the path may lie at any depth below the root, unlike for the protected roots above, whose
  // contents stay removable.
  for (const auto& [root, reason] : rules.protected_subtrees)
    if (key_within(p, root)) return reason;
  if (rules.allowed_for_user && std::none_of(rules.allowed_for_user->begin(), rules.allowed_for_user->end(),
                                             [&p](const std::string& allowed) { return key_inside(p, allowed); }))
    return std::string(kOutsideOwnerText);
  if (auto used = used_by_other(p, rules)) return used;
  return refusal_by_identity(p, rules);
}

// Tests each level from the top down, the last one included, because a link higher up sends the
// whole path elsewhere. For C:\Data\Acme\Hub it asks about C:\Data, C:\Data\Acme and
// C:\Data\Acme\Hub. A level whose metadata cannot be read is passed over.
std::optional<std::string> linked_level_reason(WindowsFiles& files, const std::string& normalized) {
  const platform::WindowsPath parsed = platform::parse_windows_path(normalized);
  std::string at = parsed.prefix;
  for (const auto& level : parsed.levels) {
    at = platform::join_windows_path(at.empty() ? std::string("\\") : at, level);
    const auto own = files.own_metadata(at);
    if (own && own->is_name_surrogate()) return std::string(kLinkReason);
  }
  return std::nullopt;
}

// Builds the paths without asking whether they exist or may be removed. Two names with all five
// search roots set give 2 x (5 + 1) = 12 paths, the extra one being the Programs folder of
// LOCALAPPDATA.
std::vector<std::string> guessed_folders(const ResidueMachine& machine, const std::vector<std::string>& names) {
  std::vector<std::string> folders;
  for (const auto& name : names)
    for (const auto& root : residue_search_roots(machine)) {
      folders.push_back(platform::join_windows_path(root.folder, name));
      if (root.variable == "LOCALAPPDATA")
        folders.push_back(platform::join_windows_path(platform::join_windows_path(root.folder, "Programs"), name));
    }
  return folders;
}

std::string unreadable_folder_reason(const platform::FileFailure& failure) {
  return "Pasta não pôde ser lida (" + failure.kind + ")";
}

// Builds the node of a folder and, depth first, those below it. `budget` is shared by the whole
// walk: with 3 left, the folder, its first child and that child's first subfolder use it up, and a
// second child is shown cut off. A refused folder is still walked, so its contents can be
// reviewed.
ResidueFolderNode walk_residue_tree(WindowsFiles& files, const std::string& item_path, const std::string& normalized,
                                    std::optional<std::string> blocked_reason, unsigned level, std::uint32_t& budget) {
  ResidueFolderNode node = folder_node(normalized, platform::last_windows_level(item_path).value_or(normalized));
  node.blocked_reason = std::move(blocked_reason);
  if (level > kDeepestReadLevel || budget == 0) {
    node.truncated = std::string(level > kDeepestReadLevel ? kDepthText : kBudgetText);
    return node;
  }
  // Paid before the listing, so a folder that cannot be read costs as much as one that can.
  --budget;
  const auto listing = files.list(item_path);
  if (listing.failure) {
    // Replaces a reason passed in by the caller; the folder stays blocked either way.
    node.blocked_reason = unreadable_folder_reason(*listing.failure);
    return node;
  }
  auto records = child_records(files, item_path, listing, budget);
  std::size_t dropped = 0;
  // The records are already sorted, so the biggest files are kept and the cut falls on small files
  // and folders. `child_count` below counts what was kept; the number left out is told in
  // `truncated`.
  if (records.size() > kChildrenShown) {
    dropped = records.size() - kChildrenShown;
    records.resize(kChildrenShown);
  }
  std::vector<ResidueFolderNode> children;
  for (const auto& record : records) {
    // A child without a reason of its own starts unblocked: a refusal of the top folder is written
    // on the top node alone.
    if (record.folder && !record.own_reason)
      children.push_back(walk_residue_tree(files, record.path, record.normalized, std::nullopt, level + 1, budget));
    else
      children.push_back(leaf_node(record));
  }
  // Each folder gets a fresh counter and is measured through its whole subtree, so its size
  // includes entries that the depth, the budget or the child limit kept out of the tree.
  std::uint32_t size_counter = kSizeFolderBudget;
  const std::uint64_t size = measure_folder_size(files, item_path, size_counter);
  // A counter at zero means the measuring may have stopped early. The size is then left unset, so
  // a partial sum is not shown as the folder's size.
  if (size_counter > 0) node.size_bytes = size;
  node.child_count = static_cast<std::uint32_t>(records.size());
  node.children = std::move(children);
  if (dropped > 0)
    node.truncated = std::to_string(dropped) + " itens adicionais não listados (limite de " +
                     std::to_string(kChildrenShown) + " por pasta)";
  return node;
}

// Adds up the files below a folder with a stack of its own instead of recursion. `counter` falls
// by one for each folder taken up, and the caller must read zero as a sum that may be incomplete.
std::uint64_t measure_folder_size(WindowsFiles& files, const std::string& folder, std::uint32_t& counter) {
  std::vector<std::string> stack{folder};
  std::uint64_t total = 0;
  while (!stack.empty()) {
    if (counter == 0) break;
    const std::string current = std::move(stack.back());
    stack.pop_back();
    --counter;
    const auto listing = files.list(current);
    // An unreadable folder adds nothing and does not end the measuring, so the sum may be too low
    // without the counter showing it.
    if (listing.failure) continue;
    for (const auto& entry : listing.entries) {
      // Zero here means this folder took the last unit: its entries are not added, and the sum is
      // already one the caller has to treat as partial.
      if (counter == 0) break;
      const std::string path = platform::join_windows_path(current, entry.name);
      if (!listed_as_folder(entry.metadata)) {
        // Stops at the maximum instead of wrapping round: with the total 5 below UINT64_MAX, a
        // file of 10 bytes sets it to UINT64_MAX.
        total = entry.metadata.size > UINT64_MAX - total ? UINT64_MAX : total + entry.metadata.size;
      } else if (!is_reparse_point(files.own_metadata(path))) {
        stack.push_back(path);
      }
    }
  }
  return total;
}

// Looks for another program's name among the levels of everything the folder holds and gives the
// text for the first match.
std::optional<std::string> held_folder_of_other(const std::vector<std::string>& contained, std::string_view top_name,
                                                const std::vector<OtherProgram>& others) {
  for (const auto& entry : contained) {
    // The relative path is the part of the entry before its first NUL character; an entry without
    // one is taken whole.
    const std::string_view relative = std::string_view(entry).substr(0, entry.find('\0'));
    const auto levels = platform::parse_windows_path(relative).levels;
    // The first level lies directly below the examined folder, so that folder's name is passed
    // with it; deeper levels go without a parent name.
    for (std::size_t i = 0; i < levels.size(); ++i)
      if (auto used = held_name_of_other(levels[i], i == 0 ? top_name : std::string_view(), others)) return used;
  }
  return std::nullopt;
}

namespace {

// A folder offered for removal: its path as found and the rules' verdict on it. A guessed
// folder is offered only when nothing refuses it.
struct FolderCandidate {
  std::string path;
  std::optional<std::string> refusal;
  bool guessed = false;
};

// Another program whose folder is the root of a drive mapped onto a folder inside `path`: only
// what each folder is on its volume tells that. Read only where such a program exists.
std::optional<std::string> mapped_program_inside(WindowsFiles& files, const std::string& path,
                                                 const ResidueRules& rules) {
  // Without a program at the root of a mapped drive there is nothing to find, and the costly walk
  // with an identity query for each folder is saved.
  if (rules.mapped_root_ids.empty()) return std::nullopt;
  std::vector<std::string> folders{path};
  // Counts entries, files included, and not folders, so one very full folder can use it up alone.
  std::uint32_t left = kFingerprintEntries;
  while (!folders.empty() && left > 0) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    for (const auto& entry : files.list(folder).entries) {
      if (left == 0) break;
      --left;
      if (!listed_as_folder(entry.metadata)) continue;
      const std::string inner = platform::join_windows_path(folder, entry.name);
      // The identity is compared before the reparse test, so a folder that will not be entered can
      // still be recognised itself.
      if (const auto id = files.identity(inner))
        if (const auto found = rules.mapped_root_ids.find(*id); found != rules.mapped_root_ids.end())
          return found->second;
      if (!is_reparse_point(files.own_metadata(inner))) folders.push_back(inner);
    }
  }
  return std::nullopt;
}

// Another program inside a folder: its name among the folder's levels, or its mapped drive.
std::optional<std::string> held_by_other(WindowsFiles& files, const std::string& path, std::string_view name,
                                         const ResidueRules& rules) {
  // A path that is no folder holds nothing. The names are tried first; the walk by identity
  // follows when they say nothing.
  if (!files.is_folder(path)) return std::nullopt;
  if (auto held = held_folder_of_other(fingerprint_folder(files, path).contained, name, rules.others)) return held;
  return mapped_program_inside(files, path, rules);
}

// The program's own level below a vendor's folder: a subfolder its names or its registered
// folders name, that nothing ties to another program.
void add_own_levels(WindowsFiles& files, const std::string& vendor_folder, const std::string& vendor,
                    const std::vector<std::string>& names, const std::vector<std::string>& own_folders,
                    const ResidueRules& rules, std::vector<FolderCandidate>& candidates) {
  // `vendor_folder` is where to look and `vendor` the level's name, from which own_levels_below
  // works out the names to accept. A missing folder adds no candidate.
  if (!files.is_folder(vendor_folder)) return;
  const auto own_levels = own_levels_below(vendor, names, own_folders);
  for (const auto& entry : files.list(vendor_folder).entries) {
    if (!entry.metadata.is_directory()) continue;
    // Both sides go through loose_name, so the folder's spelling need not equal the expected level
    // exactly.
    const bool own = std::any_of(own_levels.begin(), own_levels.end(),
                                 [&](const std::string& level) { return loose_name(level) == loose_name(entry.name); });
    // A level that another program shares is left out even when it matches this program's own
    // names.
    if (!own || name_level_shared(entry.name, rules.others)) continue;
    const std::string inner = platform::join_windows_path(vendor_folder, entry.name);
    // The rules come first, so a refused folder is not read for what it holds. A guess that fails
    // either test is dropped silently, with no refusal shown.
    if (!check_removable_path(inner, rules) && !held_by_other(files, inner, entry.name, rules))
      candidates.push_back({rules.paths.plain(inner), std::nullopt, true});
  }
}

// The folders a name leads to below one search root. A vendor level that other programs share
// (by their names, publisher or folders, or by what it holds of theirs) is never offered: the
// program's own level below it is the candidate instead.
void add_guesses(WindowsFiles& files, const SearchRoot& root, const std::string& name,
                 const std::vector<std::string>& names, const std::vector<std::string>& own_folders,
                 const ResidueRules& rules, std::vector<FolderCandidate>& candidates) {
  std::string path = platform::join_windows_path(root.folder, name);
  // Under LOCALAPPDATA an existing Programs\name takes the place of the direct path, so one call
  // tests a single folder for each root and name.
  if (root.variable == "LOCALAPPDATA") {
    std::string programs = platform::join_windows_path(platform::join_windows_path(root.folder, "Programs"), name);
    if (files.exists(programs)) path = std::move(programs);
  }
  // The name is tested first, which spares reading the folder when the name alone already shows
  // that it is shared.
  const bool shared = name_level_shared(name, rules.others) || held_by_other(files, path, name, rules);
  if (!shared) {
    if (!check_removable_path(path, rules)) candidates.push_back({rules.paths.plain(path), std::nullopt, true});
    return;
  }
  add_own_levels(files, path, name, names, own_folders, rules, candidates);
}

// Each vendor once, in the order of the program's folders; a folder without a vendor level adds
// nothing.
std::vector<std::string> own_vendor_levels(const std::vector<std::string>& own_folders) {
  std::vector<std::string> vendors;
  for (const auto& folder : own_folders)
    if (auto vendor = vendor_level_of_folder(folder))
      if (std::find(vendors.begin(), vendors.end(), *vendor) == vendors.end()) vendors.push_back(std::move(*vendor));
  return vendors;
}

}  // namespace

// Collects candidates from the registered location, the names and the vendor folders, then turns
// each distinct existing folder into a tree. `machine.files` must be set.
std::vector<ResidueFolderNode> find_folder_residue(const ResidueMachine& machine, const InstalledApp& app,
                                                   const std::vector<std::string>& names, const ResidueRules& rules) {
  WindowsFiles& files = *machine.files;
  std::vector<FolderCandidate> candidates;
  if (app.install_location) {
    // The rules' verdict on the raw text (before normalising), then on what the folder holds.
    auto refusal = check_removable_path(*app.install_location, rules);
    const std::string plain = rules.paths.plain(*app.install_location);
    // What the folder holds is read only after the path itself has passed, and the first refusal
    // found is kept.
    if (!refusal) refusal = held_by_other(files, plain, platform::last_windows_level(plain).value_or(""), rules);
    // Unlike a guess, the registered location is kept even when refused, so the user sees it with
    // the reason.
    candidates.push_back({plain, std::move(refusal)});
  }
  const auto own_folders = registered_folders(app, rules.paths);
  const auto roots = residue_search_roots(machine);
  for (const auto& name : names)
    for (const auto& root : roots) add_guesses(files, root, name, names, own_folders, rules, candidates);
  // Below the vendor its own folders sit below, the program keeps its data at its own level
  // too (C:\\Program Files\\Acme\\Hub and C:\\ProgramData\\Acme\\Hub).
  for (const auto& vendor : own_vendor_levels(own_folders))
    for (const auto& root : roots)
      add_own_levels(files, platform::join_windows_path(root.folder, vendor), vendor, names, own_folders, rules,
                     candidates);

  std::vector<ResidueFolderNode> folders;
  std::vector<std::string> seen;
  // The registered location was added first, so when a guess leads to the same folder, the entry
  // with the registered location's verdict stays and the guess is dropped as a repeat.
  for (auto& [normalized, refusal, guessed] : candidates) {
    if (normalized.empty()) continue;
    std::string lower = rules.paths.key(normalized);
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
    seen.push_back(std::move(lower));
    if (!files.is_folder(normalized)) continue;
    // A link itself or reached through one (a link, junction or mount point above it): shown
    // as such and never read, so nothing of the tree the link leads to enters the report.
    const bool linked = is_reparse_point(files.own_metadata(normalized)) || linked_level_reason(files, normalized);
    if (linked) {
      ResidueFolderNode node = folder_node(normalized, platform::last_windows_level(normalized).value_or(normalized));
      // A refusal by the rules says more than the link does and takes precedence; either way the
      // node is blocked and has no children.
      node.blocked_reason = refusal ? std::move(refusal) : std::string(kLinkReason);
      folders.push_back(std::move(node));
      continue;
    }
    // A fresh budget for each candidate, so one large tree does not shorten the next. Level 0 is
    // the candidate itself.
    std::uint32_t budget = kTreeFolderBudget;
    folders.push_back(walk_residue_tree(files, normalized, normalized, std::move(refusal), 0, budget));
  }
  return folders;
}

}  // namespace ondra::uninstall
