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

ResidueMachine system_residue_machine() {
  return ResidueMachine{&platform::system_windows_files(), platform::windows_environment_variable};
}

std::vector<std::string> other_install_locations(Registry& registry, InstalledAppsCache& installed,
                                                 const std::string& app_id) {
  std::vector<std::string> locations;
  for (const auto& other : installed_apps_cached_or_scan(registry, installed).apps)
    if (other.id != app_id && other.install_location)
      locations.push_back(normalize_windows_path(*other.install_location));
  return locations;
}

ResidueReport analyze_residue(Registry& registry, InstalledAppsCache& installed, const InstalledApp& app,
                              const ResidueMachine& machine) {
  const auto names = collect_name_candidates(app);
  const auto protected_roots = protected_install_roots(machine);
  const auto others = other_install_locations(registry, installed, app.id);
  ResidueReport report;
  report.app_id = app.id;
  report.display_name = app.display_name;
  report.publisher = app.publisher;
  report.version = app.version;
  report.uninstall_string = app.uninstall_string;
  report.install_location = app.install_location;
  report.is_msi = app.is_msi;
  report.registry_keys = find_registry_residue(registry, app.id, names);
  report.folders = find_folder_residue(machine, app, names, protected_roots, others);
  return report;
}

}  // namespace ondra::uninstall
