#pragma once
// What a program may leave behind after its uninstaller: the report of one analysis (the
// session's targets) and the snapshot of its targets that a later removal is checked against.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/record_schema.hpp"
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
core::Json to_json(const RegistryResidue& residue);
inline constexpr core::FieldSchema kRegistryResidueFields[] = {
    {"id", "string"},     {"hive", "string"},       {"view", "string"},    {"path", "string"},
    {"reason", "string"}, {"confidence", "string"}, {"exists", "boolean"}, {"blockedReason", "string | null"},
};
inline constexpr core::RecordSchema kRegistryResidueSchema{"RegistryResidue", kRegistryResidueFields};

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
core::Json to_json(const ResidueFolderNode& node);
inline constexpr core::FieldSchema kResidueFolderNodeFields[] = {
    {"id", "string"},
    {"name", "string"},
    {"kind", "\"folder\" | \"file\""},
    {"path", "string"},
    {"sizeBytes", "number", core::kMayBeAbsent},
    {"childCount", "number", core::kMayBeAbsent},
    {"children", "ResidueFolderNode[]", core::kMayBeAbsent},
    {"blockedReason", "string", core::kMayBeAbsent},
    {"truncated", "string", core::kMayBeAbsent},
};
inline constexpr core::RecordSchema kResidueFolderNodeSchema{"ResidueFolderNode", kResidueFolderNodeFields};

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
core::Json to_json(const ResidueReport& report);
inline constexpr core::FieldSchema kResidueReportFields[] = {
    {"appId", "string"},
    {"displayName", "string"},
    {"publisher", "string | null"},
    {"version", "string | null"},
    {"uninstallString", "string | null"},
    {"installLocation", "string | null"},
    {"isMsi", "boolean"},
    {"registryKeys", "RegistryResidue[]"},
    {"folders", "ResidueFolderNode[]"},
    {"skippedReason", "string | null"},
};
inline constexpr core::RecordSchema kResidueReportSchema{"ResidueReport", kResidueReportFields};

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

// Another registered program, as the rules that keep its folders and keys see it: every
// folder its Uninstall entry names (its footprint), the names it is recognised by and the
// folders those names lead to. Folders are path keys (path_identity.hpp).
struct OtherProgram {
  std::string id;
  std::string display_name;
  std::vector<std::string> footprint;
  std::vector<std::string> names;
  std::vector<std::string> folders;
};

// The folders an Uninstall entry names: its install location, the folders of the programs in
// its uninstall and quiet uninstall commands and the folder of its icon, written plainly.
std::vector<std::string> entry_footprint(const UninstallEntry& entry, const PathIdentity& paths);

// Every Uninstall entry except the program's own, read afresh, hidden ones included, with
// footprints and guessed folders written plainly. The
// program's own entry is its key; in a user's hive, where both registry views reach one key,
// also that key read in the other view or through HKU; and an entry that names it as its
// parent (its update) is part of it.
std::vector<OtherProgram> other_programs(Registry& registry, const PathIdentity& paths, const InstalledApp& app,
                                         const ResidueMachine& machine);

// "Usada também por " and the program's name.
std::string used_by_text(const OtherProgram& other);

// What the safety rules weigh, read once for one analysis or one cleanup: the protected roots,
// the other programs, and what each of their folders is on its volume where it exists, so
// that a folder written in a way text cannot tell apart is still recognised.
struct ResidueRules {
  explicit ResidueRules(const ResidueMachine& machine);

  // A root that is never removed, nor anything that holds it.
  void protect(std::string_view root);
  // Another program; its footprint and folders are given as paths and kept as path keys.
  void add_other(OtherProgram other);

  PathIdentity paths;
  std::vector<std::string> protected_roots;  // path keys
  std::vector<OtherProgram> others;
  // The program's own registered install location (a key): another program's guesses by
  // name never outweigh it, only what that program's entry names.
  std::string registered_location;
  std::map<platform::FileIdentity, std::string> root_ids;             // a protected root
  std::map<platform::FileIdentity, std::string> above_root_ids;       // a folder holding one
  std::map<platform::FileIdentity, std::string> footprint_ids;        // another program's own folder
  std::map<platform::FileIdentity, std::string> above_footprint_ids;  // a folder holding one
};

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
// The display name without bracketed parts and without a trailing version number.
std::string folder_name_from_display_name(std::string_view display_name);
bool is_protected_software_key(std::string_view name);
RegistryResidue make_registry_residue(Registry& registry, RegistryHive hive, RegistryView view,
                                      const std::string& key_path, std::string reason, std::string confidence);
std::vector<RegistryResidue> find_registry_residue(Registry& registry, const std::string& app_id,
                                                   const std::vector<std::string>& names,
                                                   const std::vector<OtherProgram>& others = {});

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
