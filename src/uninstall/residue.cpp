#include "uninstall/residue.hpp"

#include "core/text.hpp"
#include "platform/text_case.hpp"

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
  json["blockedReason"] = core::json_optional(residue.blocked_reason);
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
  return ResidueMachine{&platform::system_windows_files(), platform::windows_environment_variable,
                        platform::windows_known_folders};
}

namespace {

// The same entry read in the other registry view: a per-user Uninstall key is one key in
// both views, so a program registered there is listed twice and is never "another" one.
bool is_same_program(const std::string& app_id, const std::string& display_name, const InstalledApp& other) {
  if (other.id == app_id) return true;
  const auto own = parse_registry_location(app_id);
  const auto theirs = parse_registry_location(other.id);
  return own && theirs && own->hive == theirs->hive &&
         platform::lower_case_full(own->path) == platform::lower_case_full(theirs->path) &&
         platform::lower_case_full(display_name) == platform::lower_case_full(other.display_name);
}

}  // namespace

std::vector<OtherProgram> other_programs(Registry& registry, InstalledAppsCache& installed, const std::string& app_id,
                                         const std::string& display_name, const ResidueMachine& machine) {
  std::vector<OtherProgram> others;
  for (const auto& app : installed_apps_cached_or_scan(registry, installed).apps) {
    if (is_same_program(app_id, display_name, app)) continue;
    OtherProgram other;
    other.id = app.id;
    other.display_name = app.display_name;
    if (app.install_location) other.install_location = normalize_windows_path(*app.install_location);
    other.names = collect_name_candidates(app);
    for (const auto& folder : guessed_folders(machine, other.names))
      other.folders.push_back(platform::lower_case_full(normalize_windows_path(folder)));
    others.push_back(std::move(other));
  }
  return others;
}

std::string used_by_text(const OtherProgram& other) { return "Usada também por " + other.display_name; }

ResidueReport analyze_residue(Registry& registry, InstalledAppsCache& installed, const InstalledApp& app,
                              const ResidueMachine& machine) {
  const auto names = collect_name_candidates(app);
  const auto protected_roots = protected_install_roots(machine);
  const auto others = other_programs(registry, installed, app.id, app.display_name, machine);
  ResidueReport report;
  report.app_id = app.id;
  report.display_name = app.display_name;
  report.publisher = app.publisher;
  report.version = app.version;
  report.uninstall_string = app.uninstall_string;
  report.install_location = app.install_location;
  report.is_msi = app.is_msi;
  report.registry_keys = find_registry_residue(registry, app.id, names, others);
  report.folders = find_folder_residue(machine, app, names, protected_roots, others);
  return report;
}

}  // namespace ondra::uninstall
