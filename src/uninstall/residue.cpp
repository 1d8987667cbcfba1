#include "uninstall/residue.hpp"

namespace ondra::uninstall {

core::Json to_json(const RegistryResidue& residue) {
  core::Json json = core::Json::object();
  json["id"] = residue.id;
  json["hive"] = residue.hive;
  json["view"] = residue.view;
  json["path"] = residue.path;
  json["reason"] = residue.reason;
  json["confidence"] = residue.confidence;
  json["exists"] = residue.exists;
  return json;
}

core::Json to_json(const ResidueFolderNode& node) {
  core::Json json = core::Json::object();
  json["id"] = node.id;
  json["name"] = node.name;
  json["kind"] = node.kind;
  json["path"] = node.path;
  if (node.size_bytes) json["sizeBytes"] = *node.size_bytes;
  if (node.child_count) json["childCount"] = *node.child_count;
  if (node.children) {
    core::Json children = core::Json::array();
    for (const auto& child : *node.children) children.push_back(to_json(child));
    json["children"] = std::move(children);
  }
  if (node.blocked_reason) json["blockedReason"] = *node.blocked_reason;
  if (node.truncated) json["truncated"] = *node.truncated;
  return json;
}

core::Json to_json(const ResidueReport& report) {
  core::Json keys = core::Json::array();
  for (const auto& key : report.registry_keys) keys.push_back(to_json(key));
  core::Json folders = core::Json::array();
  for (const auto& folder : report.folders) folders.push_back(to_json(folder));
  core::Json json = core::Json::object();
  json["appId"] = report.app_id;
  json["displayName"] = report.display_name;
  json["publisher"] = core::json_optional(report.publisher);
  json["version"] = core::json_optional(report.version);
  json["uninstallString"] = core::json_optional(report.uninstall_string);
  json["installLocation"] = core::json_optional(report.install_location);
  json["isMsi"] = report.is_msi;
  json["registryKeys"] = std::move(keys);
  json["folders"] = std::move(folders);
  json["skippedReason"] = core::json_optional(report.skipped_reason);
  return json;
}

// The search for leftover keys and folders comes with the residue module; until then the
// report carries the program's identity and no candidates, so nothing can be selected.
ResidueReport analyze_residue(Registry& registry, InstalledAppsCache& installed, const InstalledApp& app) {
  (void)registry;
  (void)installed;
  ResidueReport report;
  report.app_id = app.id;
  report.display_name = app.display_name;
  report.publisher = app.publisher;
  report.version = app.version;
  report.uninstall_string = app.uninstall_string;
  report.install_location = app.install_location;
  report.is_msi = app.is_msi;
  return report;
}

ResidueSnapshot snapshot_residue_targets(Registry& registry, const ResidueReport& report) {
  ResidueSnapshot snapshot;
  for (const auto& key : report.registry_keys) {
    const auto location = parse_registry_location(key.id);
    const bool present = location && registry_key_exists(registry, location->hive, location->path, location->view);
    snapshot.registry.push_back({key.id, "registry", {}, present, true});
  }
  return snapshot;
}

}  // namespace ondra::uninstall
