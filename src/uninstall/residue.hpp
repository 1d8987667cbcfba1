#pragma once
// What a program may leave behind after its uninstaller: the report of one analysis (the
// session's targets) and the snapshot of its targets that a later removal is checked against.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "uninstall/installed.hpp"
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
};
core::Json to_json(const RegistryResidue& residue);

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

// The analysis of one program. It reads and never changes anything, and never fails.
ResidueReport analyze_residue(Registry& registry, InstalledAppsCache& installed, const InstalledApp& app);

ResidueSnapshot snapshot_residue_targets(Registry& registry, const ResidueReport& report);

}  // namespace ondra::uninstall
