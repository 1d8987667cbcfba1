#include "uninstall/residue.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "platform/text_case.hpp"
#include "uninstall/command_line.hpp"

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

bool in_a_users_hive(RegistryHive hive) { return hive != RegistryHive::hklm; }

std::string last_key_level(const std::string& path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_text(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return platform::lower_case_full(a.value_or("")) == platform::lower_case_full(b.value_or(""));
}

// The program's own entry, seen again: in a user's hive both registry views reach one key,
// and HKU lists the current user's HKCU once more; an update names its program as its parent.
// In HKLM the 64-bit and 32-bit Uninstall keys are two keys, so two programs.
bool is_own_entry(const InstalledApp& app, const UninstallEntry& entry) {
  if (entry.id == app.id) return true;
  const auto own = parse_registry_location(app.id);
  const auto theirs = parse_registry_location(entry.id);
  if (!own || !theirs) return false;
  const bool both_user_hives = in_a_users_hive(own->hive) && in_a_users_hive(theirs->hive);
  if (both_user_hives && own->hive == theirs->hive &&
      platform::lower_case_full(own->path) == platform::lower_case_full(theirs->path))
    return true;
  const std::string own_name = platform::lower_case_full(last_key_level(own->path));
  if (both_user_hives && own_name == platform::lower_case_full(entry.key_name) &&
      same_text(app.display_name, entry.display_name) && same_text(app.uninstall_string, entry.uninstall_string))
    return true;
  const bool same_hive = own->hive == theirs->hive || both_user_hives;
  return same_hive && entry.parent_key_name && platform::lower_case_full(*entry.parent_key_name) == own_name;
}

// The program a command line starts, as written: the quoted first token, else the text up to
// the first program extension that ends a word (an unquoted path with spaces), else the first
// word.
std::string program_of_command(std::string_view command) {
  command = core::trim(command);
  if (command.starts_with('"')) {
    const std::size_t close = command.find('"', 1);
    return std::string(command.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  const std::string lower = core::to_lower_ascii(command);
  for (std::string_view extension : {".exe", ".com", ".bat", ".cmd", ".msi"}) {
    for (std::size_t at = lower.find(extension); at != std::string::npos; at = lower.find(extension, at + 1)) {
      const std::size_t end = at + extension.size();
      if (end == lower.size() || core::is_white_space(static_cast<unsigned char>(lower[end])))
        return std::string(command.substr(0, end));
    }
  }
  const auto words = split_at_white_space(command);
  return words.empty() ? std::string() : std::string(words.front());
}

// An icon is named as a file with an optional ",index".
std::string file_of_icon(std::string_view icon) {
  std::string file(core::trim(icon));
  file.erase(std::remove(file.begin(), file.end(), '"'), file.end());
  if (const std::size_t comma = file.rfind(','); comma != std::string::npos) {
    const std::string_view index = core::trim(std::string_view(file).substr(comma + 1));
    const bool number = !index.empty() && index.find_first_not_of("-0123456789") == std::string_view::npos;
    if (number) file.erase(comma);
  }
  return file;
}

// The folder of a file path written plainly; nothing for a bare file name or a drive.
std::optional<std::string> folder_of_file(const PathIdentity& paths, std::string_view file) {
  const std::string plain = paths.plain(file);
  const std::size_t slash = plain.rfind('\\');
  if (slash == std::string::npos || slash < 3) return std::nullopt;
  return plain.substr(0, slash);
}

InstalledApp as_installed_app(const UninstallEntry& entry) {
  InstalledApp app;
  app.id = entry.id;
  app.display_name = entry.display_name.value_or("");
  app.install_location = entry.install_location;
  app.uninstall_string = entry.uninstall_string;
  return app;
}

}  // namespace

std::vector<std::string> entry_footprint(const UninstallEntry& entry, const PathIdentity& paths) {
  std::vector<std::string> folders;
  const auto add = [&folders](std::optional<std::string> folder) {
    if (folder && !folder->empty() && std::find(folders.begin(), folders.end(), *folder) == folders.end())
      folders.push_back(std::move(*folder));
  };
  if (entry.install_location) add(paths.plain(*entry.install_location));
  for (const auto& command : {entry.uninstall_string, entry.quiet_uninstall_string}) {
    if (!command) continue;
    const std::string expanded =
        expand_windows_variables(*command, [&paths](std::string_view name) { return paths.variable(name); });
    add(folder_of_file(paths, program_of_command(expanded)));
  }
  if (entry.display_icon) add(folder_of_file(paths, file_of_icon(*entry.display_icon)));
  return folders;
}

std::vector<OtherProgram> other_programs(Registry& registry, const PathIdentity& paths, const InstalledApp& app,
                                         const ResidueMachine& machine) {
  std::vector<OtherProgram> others;
  for (const auto& entry : read_every_uninstall_entry(registry)) {
    if (is_own_entry(app, entry)) continue;
    OtherProgram other;
    other.id = entry.id;
    other.display_name = entry.display_name.value_or(entry.key_name);
    other.footprint = entry_footprint(entry, paths);
    other.names = collect_name_candidates(as_installed_app(entry));
    // An entry that names its folders only through its uninstaller or icon is known by them.
    for (const auto& folder : other.footprint)
      if (auto name = program_name_of_folder(folder)) add_name_candidate(other.names, *name);
    other.folders = guessed_folders(machine, other.names);
    others.push_back(std::move(other));
  }
  return others;
}

std::string used_by_text(const OtherProgram& other) { return "Usada também por " + other.display_name; }

ResidueRules read_residue_rules(Registry& registry, const ResidueMachine& machine, const InstalledApp& app) {
  ResidueRules rules(machine);
  if (app.install_location) rules.registered_location = rules.paths.key(*app.install_location);
  for (const auto& root : protected_install_roots(registry, rules.paths, machine)) rules.protect(root);
  for (auto& other : other_programs(registry, rules.paths, app, machine)) rules.add_other(std::move(other));
  return rules;
}

ResidueReport analyze_residue(Registry& registry, const InstalledApp& app, const ResidueMachine& machine) {
  const auto names = collect_name_candidates(app);
  const ResidueRules rules = read_residue_rules(registry, machine, app);
  ResidueReport report;
  report.app_id = app.id;
  report.display_name = app.display_name;
  report.publisher = app.publisher;
  report.version = app.version;
  report.uninstall_string = app.uninstall_string;
  report.install_location = app.install_location;
  report.is_msi = app.is_msi;
  report.registry_keys = find_registry_residue(registry, app.id, names, rules.others);
  report.folders = find_folder_residue(machine, app, names, rules);
  return report;
}

}  // namespace ondra::uninstall
