// What every target of an analysis looked like right after it: a folder is removed later
// only when it still holds exactly what the user was shown.
#include <algorithm>
#include <set>

#include "uninstall/residue.hpp"

namespace ondra::uninstall {

namespace {

// Between a file's relative path and its size and time; no name holds it.
constexpr char kContentSeparator = '\0';

// Records every entry below `folder` as its path relative to `root`; a linked folder is
// recorded but never entered.
void record_contents(platform::WindowsFiles& files, const std::string& root, const std::string& folder,
                     std::uint32_t& counter, std::vector<std::string>& contained) {
  const auto listing = files.list(folder);
  if (listing.failure) return;
  for (const auto& entry : listing.entries) {
    if (counter == 0) return;
    --counter;
    const std::string path = platform::join_windows_path(folder, entry.name);
    const std::string normalized = normalize_windows_path(path);
    std::string recorded =
        normalized.size() > root.size() && normalized.starts_with(root) && normalized[root.size()] == '\\'
            ? normalized.substr(root.size() + 1)
            : normalized;
    const bool listed_folder = entry.metadata.is_directory() && !entry.metadata.is_name_surrogate();
    // A file is recorded with its size and time of writing: one rewritten after the user saw
    // it is not the file they chose to remove.
    if (!listed_folder)
      recorded += kContentSeparator + std::to_string(entry.metadata.size) + kContentSeparator +
                  std::to_string(entry.metadata.last_write_file_time);
    contained.push_back(std::move(recorded));
    if (!listed_folder) continue;
    const auto own = files.own_metadata(path);
    if (own && (own->attributes & platform::kAttributeReparsePoint) != 0) continue;
    record_contents(files, root, path, counter, contained);
  }
}

}  // namespace

ResidueSnapshotEntry fingerprint_folder(platform::WindowsFiles& files, const std::string& path) {
  ResidueSnapshotEntry entry;
  entry.path = normalize_windows_path(path);
  entry.kind = "folder";
  const bool folder = files.is_folder(path);
  const auto own = files.own_metadata(path);
  // A folder reached through a link is never the folder that was analysed, and what the link
  // leads to is not read.
  entry.present = folder && !(own && own->is_name_surrogate());
  std::uint32_t counter = kFingerprintEntries;
  if (entry.present) {
    record_contents(files, entry.path, path, counter, entry.contained);
    std::sort(entry.contained.begin(), entry.contained.end());
  }
  entry.complete = counter > 0;
  return entry;
}

bool fingerprint_equals(const ResidueSnapshotEntry& snapshot, const ResidueSnapshotEntry& current) {
  if (snapshot.kind != current.kind || snapshot.path != current.path) return false;
  if (!snapshot.present || !snapshot.complete || !current.complete) return false;
  return std::set<std::string>(snapshot.contained.begin(), snapshot.contained.end()) ==
         std::set<std::string>(current.contained.begin(), current.contained.end());
}

ResidueSnapshotEntry fingerprint_key(Registry& registry, const std::string& id) {
  ResidueSnapshotEntry entry{id, "registry", {}, false, true};
  const auto location = parse_registry_location(id);
  if (!location) return entry;
  auto contents = read_registry_key_contents(registry, *location, kFingerprintEntries);
  entry.present = contents.present;
  entry.contained = std::move(contents.entries);
  entry.complete = contents.complete;
  return entry;
}

ResidueSnapshot snapshot_residue_targets(Registry& registry, const ResidueMachine& machine,
                                         const ResidueReport& report) {
  ResidueSnapshot snapshot;
  for (const auto& key : report.registry_keys) snapshot.registry.push_back(fingerprint_key(registry, key.id));
  for (const auto& folder : report.folders) snapshot.folders.push_back(fingerprint_folder(*machine.files, folder.path));
  return snapshot;
}

}  // namespace ondra::uninstall
