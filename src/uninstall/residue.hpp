#pragma once
// What a program may leave behind after its uninstaller: the report of one analysis (the
// session's targets) and the snapshot of its targets that a later removal is checked against.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "platform/windows_files.hpp"
#include "platform/windows_path.hpp"
#include "uninstall/installed.hpp"
#include "uninstall/path_identity.hpp"
#include "uninstall/registry.hpp"

namespace ondra::uninstall {

struct RegistryResidue {
  std::string id;
  std::string hive;
  std::string view;
  std::string path;
  std::string reason;
  std::string confidence;  // "high" or "medium"
  bool exists = false;
  // Why the key may not be removed: another registered program uses it too. Never checked
  // beforehand by the page, refused by the cleanup.
  std::optional<std::string> blocked_reason;
};

// One item of a folder tree; absent values are left out of its JSON.
struct ResidueFolderNode {
  std::string id;
  std::string name;
  std::string kind;  // "folder" or "file"
  std::string path;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::uint32_t> child_count;
  std::optional<std::vector<ResidueFolderNode>> children;
  std::optional<std::string> blocked_reason;
  std::optional<std::string> truncated;
};

struct ResidueReport {
  std::string app_id;
  std::string display_name;
  std::optional<std::string> publisher;
  std::optional<std::string> version;
  std::optional<std::string> uninstall_string;
  std::optional<std::string> install_location;
  bool is_msi = false;
  std::vector<RegistryResidue> registry_keys;
  std::vector<ResidueFolderNode> folders;
  std::optional<std::string> skipped_reason;
};

// Each field always written, null where absent.
constexpr auto record_table(const RegistryResidue*) {
  using R = RegistryResidue;
  return core::record<R>("RegistryResidue", core::field("id", &R::id), core::field("hive", &R::hive),
                         core::field("view", &R::view), core::field("path", &R::path),
                         core::field("reason", &R::reason), core::field("confidence", &R::confidence),
                         core::field("exists", &R::exists), core::field("blockedReason", &R::blocked_reason));
}
constexpr auto record_table(const ResidueFolderNode*) {
  using R = ResidueFolderNode;
  return core::record<R>("ResidueFolderNode", core::field("id", &R::id), core::field("name", &R::name),
                         core::field("kind", &R::kind, {.type = "\"folder\" | \"file\""}),
                         core::field("path", &R::path),
                         core::field("sizeBytes", &R::size_bytes, {.presence = core::kMayBeAbsent}),
                         core::field("childCount", &R::child_count, {.presence = core::kMayBeAbsent}),
                         core::field("children", &R::children, {.presence = core::kMayBeAbsent}),
                         core::field("blockedReason", &R::blocked_reason, {.presence = core::kMayBeAbsent}),
                         core::field("truncated", &R::truncated, {.presence = core::kMayBeAbsent}));
}
constexpr auto record_table(const ResidueReport*) {
  using R = ResidueReport;
  return core::record<R>("ResidueReport", core::field("appId", &R::app_id),
                         core::field("displayName", &R::display_name), core::field("publisher", &R::publisher),
                         core::field("version", &R::version), core::field("uninstallString", &R::uninstall_string),
                         core::field("installLocation", &R::install_location), core::field("isMsi", &R::is_msi),
                         core::field("registryKeys", &R::registry_keys), core::field("folders", &R::folders),
                         core::field("skippedReason", &R::skipped_reason));
}
using core::to_json;

// The state of one target right after an analysis; never sent to the page.
struct ResidueSnapshotEntry {
  std::string path;
  std::string kind;  // "registry" or "folder"
  std::vector<std::string> contained;
  bool present = false;
  bool complete = true;
};

struct ResidueSnapshot {
  std::vector<ResidueSnapshotEntry> registry;
  std::vector<ResidueSnapshotEntry> folders;
};

using platform::normalize_windows_path;

// The Windows side the residue code reads: files by Windows path, the user's environment
// and the user's known folders where the shell says they are (redirected ones included).
struct ResidueMachine {
  platform::WindowsFiles* files = nullptr;
  std::function<std::optional<std::string>(std::string_view name)> environment;
  std::function<std::vector<std::string>()> known_folders;
};
ResidueMachine system_residue_machine();

// Another program, as the rules that keep its folders and keys see it: every folder that the
// machine records for it (its footprint), the names it is recognised by, the vendor levels
// its folders sit below and the folders its names lead to. Folders are path keys
// (path_identity.hpp). A program without an Uninstall entry (a service, a Run value, a COM
// server, an App Paths entry, an MSI product's own record) is known by its footprint alone.
struct OtherProgram {
  std::string id;
  std::string display_name;
  std::optional<std::string> publisher;
  std::vector<std::string> footprint;
  std::vector<std::string> names;
  std::vector<std::string> vendor_levels;
  std::vector<std::string> folders;
};

// The folders an Uninstall entry names: its install location, the folders of the programs in
// its uninstall and quiet uninstall commands (or of the files a system tool such as
// rundll32.exe or msiexec.exe is given there) and the folder of its icon, written plainly.
std::vector<std::string> entry_footprint(const UninstallEntry& entry, const PathIdentity& paths);

// The folders the program's own entry names: its install location and its uninstaller's.
std::vector<std::string> registered_folders(const InstalledApp& app, const PathIdentity& paths);

// The program a command line starts, as written: the quoted first token, else the text up to
// the first program extension that ends a word (an unquoted path with spaces), else the first
// word.
std::string program_of_command(std::string_view command);

// Every other program the machine records, read afresh: each Uninstall entry except the
// program's own, hidden ones included, and the footprints of what has no entry. The program's
// own entry is its key; in a user's hive, where both registry views reach one key, also that
// key read in the other view or through HKU; and an update that names it as its parent and
// keeps to its folders is part of it. What has no entry of its own counts as the program's
// only when it bears one of its names.
std::vector<OtherProgram> other_programs(Registry& registry, const PathIdentity& paths, const InstalledApp& app,
                                         const ResidueMachine& machine);

// "Usada também por " and the program's name.
std::string used_by_text(const OtherProgram& other);

// Whose profile the program was registered in: the current user's for HKLM and HKCU, the
// profile of the SID for HKU (nothing when that SID has no registered profile).
struct ProfileSet {
  std::optional<std::string> owner;  // path key
  std::vector<std::string> others;   // path keys of every other profile
  std::vector<std::string> all;      // as written, for the roots inside each
};

// What the safety rules weigh, read once for one analysis or one cleanup: the protected roots,
// the other programs, and what each of their folders is on its volume where it exists, so
// that a folder written in a way text cannot tell apart is still recognised.
struct ResidueRules {
  explicit ResidueRules(const ResidueMachine& machine);

  // A root that is never removed, nor anything that holds it.
  void protect(std::string_view root);
  // A folder nothing inside of which is ever removed either.
  void protect_subtree(std::string_view root, std::string reason);
  // Another program; its footprint and folders are given as paths and kept as path keys.
  void add_other(OtherProgram other);

  PathIdentity paths;
  std::vector<std::string> protected_roots;                             // path keys
  std::vector<std::pair<std::string, std::string>> protected_subtrees;  // path key, refusal text
  // Where a program registered in a user's hive may have its folders: that user's profile and
  // the shared install roots. Empty for a program of HKLM.
  std::optional<std::vector<std::string>> allowed_for_user;  // path keys
  std::vector<OtherProgram> others;
  // The program's own registered install location (a key): another program's guesses by
  // name never outweigh it, only what that program's entry names.
  std::string registered_location;
  std::map<platform::FileIdentity, std::string> root_ids;             // a protected root
  std::map<platform::FileIdentity, std::string> above_root_ids;       // a folder holding one
  std::map<platform::FileIdentity, std::string> subtree_ids;          // a folder never entered
  std::map<platform::FileIdentity, std::string> footprint_ids;        // another program's own folder
  std::map<platform::FileIdentity, std::string> above_footprint_ids;  // a folder holding one
  std::map<platform::FileIdentity, std::string> mapped_root_ids;      // a drive's root another's folder
};

// What the profiles add to the rules for one program: nothing inside another user's profile
// or inside a profile's Windows data is removed, and a program registered in a user's hive
// has its folders only in that user's profile or where programs install for everyone.
void protect_profiles(Registry& registry, const ResidueMachine& machine, const InstalledApp& app, ResidueRules& rules);

// The rules for one program: the protected roots and every other program, read afresh.
ResidueRules read_residue_rules(Registry& registry, const ResidueMachine& machine, const InstalledApp& app);

// The analysis of one program. It reads and never changes anything, and never fails.
ResidueReport analyze_residue(Registry& registry, const InstalledApp& app, const ResidueMachine& machine);

// --- Names and registry candidates ---------------------------------------------------------

// The texts the program is recognised by, matched against whole key and folder names only.
// A text that would name another place once joined to a folder (a separator, a drive colon,
// a level made of dots) or that no registry id can carry (a vertical bar) is none.
std::vector<std::string> collect_name_candidates(const InstalledApp& app);
void add_name_candidate(std::vector<std::string>& names, std::string_view text);
bool is_generic_folder_name(std::string_view text);
// A folder level that names no program: a generic folder name, a level programs put below
// their own folder (bin, tools, uninstall, setup, x64...), a system or shared folder name, a
// {GUID} or a version number. A path's name is the nearest level above it that names one.
bool names_no_program(std::string_view level);
// The nearest level of a folder that names a program; nothing when a generic folder or a
// profile's own folder comes first.
std::optional<std::string> program_name_of_folder(const std::string& folder);

// Where that name was found: the folder whose last level it is, and whether levels that name
// no program (bin, Update...) were passed on the way up.
struct FolderName {
  std::string name;
  std::string folder;
  bool climbed = false;
};
std::optional<FolderName> naming_level_of_folder(const std::string& folder);

// The level above a folder's naming level when it too names something: the vendor a product
// folder sits below (Acme for C:\Program Files\Acme\Sheets).
std::optional<std::string> vendor_level_of_folder(const std::string& folder);

// Where programs keep their keys: the machine's hive and the user's, each in both views.
struct HiveView {
  RegistryHive hive;
  RegistryView view;
};
inline constexpr std::array<HiveView, 4> kMachineAndUserViews = {{{RegistryHive::hklm, RegistryView::bits64},
                                                                  {RegistryHive::hklm, RegistryView::bits32},
                                                                  {RegistryHive::hkcu, RegistryView::bits64},
                                                                  {RegistryHive::hkcu, RegistryView::bits32}}};

// A name's words, lower-cased, split at spaces, punctuation and lower-to-upper humps
// ("KappaSheets" and "Kappa-Sheets" are kappa, sheets).
std::vector<std::string> name_words(std::string_view text);
// The name with spaces and punctuation ignored.
std::string loose_name(std::string_view text);
// The words of `level` are those of `name`, or the words `name` begins with.
bool level_leads_name(std::string_view level, std::string_view name);
// A publisher without its legal form ("Acme Software Ltd." is Acme Software).
std::string vendor_of_publisher(std::string_view publisher);

// Another program that a folder or key level found by a name is also a level of: that name
// is another program's name or begins one, is its publisher or the vendor level above its
// folders. Such a level is a vendor's, never one product's.
std::optional<std::string> name_level_shared(std::string_view level, const std::vector<OtherProgram>& others);

// The program's own levels below a vendor level: what its names say after the vendor
// ("Hub" for Acme Hub below Acme) and the level below the vendor in its registered folders.
std::vector<std::string> own_levels_below(std::string_view vendor, const std::vector<std::string>& names,
                                          const std::vector<std::string>& registered_folders);

// The names that stay once a name climbed past a level of no program onto a level another
// program lives below (Google for Google\Update\) is dropped.
std::vector<std::string> names_of_own_levels(const InstalledApp& app, std::vector<std::string> names,
                                             const std::vector<OtherProgram>& others, const PathIdentity& paths);

// A folder or key name held inside a candidate that is another program's name, read loosely;
// `parent` is the candidate's own name, which a direct child may complete (Acme + Sheets).
std::optional<std::string> held_name_of_other(std::string_view held, std::string_view parent,
                                              const std::vector<OtherProgram>& others);
// The display name without bracketed parts and without a trailing version number.
std::string folder_name_from_display_name(std::string_view display_name);
bool is_protected_software_key(std::string_view name);
RegistryResidue make_registry_residue(Registry& registry, RegistryHive hive, RegistryView view,
                                      const std::string& key_path, std::string reason, std::string confidence);
// `registered_folders`, the program's own registered folders, name its own level below a
// vendor key that other programs share.
std::vector<RegistryResidue> find_registry_residue(Registry& registry, const std::string& app_id,
                                                   const std::vector<std::string>& names,
                                                   const std::vector<OtherProgram>& others = {},
                                                   const std::vector<std::string>& registered_folders = {});

// What lies in a key, read without changing it: "key " and the relative path of each subkey,
// "value " with the relative path, a NUL and the name of each value, at most `limit` entries.
struct RegistryKeyContents {
  bool present = false;
  std::vector<std::string> entries;  // sorted
  bool complete = true;
};
RegistryKeyContents read_registry_key_contents(Registry& registry, const RegistryLocation& location,
                                               std::uint32_t limit);

// The key is another program's Uninstall key or holds one, is the key another program's names
// lead to, or holds a subkey that bears one of another program's names.
std::optional<std::string> key_used_by_other(const RegistryResidue& key, const RegistryKeyContents& contents,
                                             const std::vector<OtherProgram>& others);

// The string values below a key that name a folder inside another program's footprint.
std::optional<std::string> key_values_name_other(Registry& registry, const RegistryLocation& location,
                                                 const ResidueRules& rules);

// --- Folder safety rules and trees -----------------------------------------------------------

inline constexpr std::uint32_t kTreeFolderBudget = 4000;
inline constexpr std::uint32_t kSizeFolderBudget = 20'000;
inline constexpr std::size_t kChildrenShown = 400;
inline constexpr unsigned kDeepestReadLevel = 11;
inline constexpr std::string_view kLinkReason = "Link simbólico ou ponto de junção";

// Path keys of the roots that are never removed, nor anything that contains one: the system's
// and the user's known folders, the folders programs install under, every user profile and
// the profiles folder, the user's dot-folders and source folders, and the shared folders of
// ProgramData that Windows and installers keep.
std::vector<std::string> protected_install_roots(Registry& registry, const PathIdentity& paths,
                                                 const ResidueMachine& machine);

struct SearchRoot {
  std::string variable;
  std::string folder;
};
std::vector<SearchRoot> residue_search_roots(const ResidueMachine& machine);

// A folder that is some program's own: at least one level below its drive and no protected
// root (a key).
bool is_own_folder_key(const std::string& key, const std::vector<std::string>& protected_roots);

// Another program's name among the levels of what a folder holds (its snapshot's relative
// paths); `top_name` is the folder's own name, which a level directly inside may complete.
std::optional<std::string> held_folder_of_other(const std::vector<std::string>& contained, std::string_view top_name,
                                                const std::vector<OtherProgram>& others);

// The refusal text, or nothing when the path may be removed. The wildcard and traversal test
// reads the path as given (variables expanded): callers pass a raw value (an install location
// as registered, a root joined with a name) before normalising it, so a ".." never escapes
// the test. Every comparison goes through the rules' path identity.
std::optional<std::string> check_removable_path(std::string_view path, const ResidueRules& rules);

// The path's levels below its drive, the path itself included, read without following links:
// the link reason when one of them is a link, junction or mount point.
std::optional<std::string> linked_level_reason(platform::WindowsFiles& files, const std::string& normalized);

// The kind of an unreadable folder's failure, for the texts that quote it.
std::string unreadable_folder_reason(const platform::FileFailure& failure);

ResidueFolderNode walk_residue_tree(platform::WindowsFiles& files, const std::string& item_path,
                                    const std::string& normalized, std::optional<std::string> blocked_reason,
                                    unsigned level, std::uint32_t& budget);

// The total size of every non-folder entry below the folder; the counter left afterwards tells
// whether the measurement finished (above 0) or stopped.
std::uint64_t measure_folder_size(platform::WindowsFiles& files, const std::string& folder, std::uint32_t& counter);

// The folders a program's names lead to below the search roots, as raw joined paths.
std::vector<std::string> guessed_folders(const ResidueMachine& machine, const std::vector<std::string>& names);

std::vector<ResidueFolderNode> find_folder_residue(const ResidueMachine& machine, const InstalledApp& app,
                                                   const std::vector<std::string>& names, const ResidueRules& rules);

// --- Snapshot --------------------------------------------------------------------------------

inline constexpr std::uint32_t kFingerprintEntries = 20'000;

ResidueSnapshot snapshot_residue_targets(Registry& registry, const ResidueMachine& machine,
                                         const ResidueReport& report);
ResidueSnapshotEntry fingerprint_folder(platform::WindowsFiles& files, const std::string& path);
// A registry target as it is now: whether it exists and what lies in it.
ResidueSnapshotEntry fingerprint_key(Registry& registry, const std::string& id);
bool fingerprint_equals(const ResidueSnapshotEntry& snapshot, const ResidueSnapshotEntry& current);

}  // namespace ondra::uninstall
