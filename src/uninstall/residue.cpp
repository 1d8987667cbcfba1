/*
 * Gathers what a program may leave behind, registry keys and folders, into one report. The rules
 * come first: the program's registered location, the protected places and the other installed
 * programs. Candidate names are then filtered against those programs, and both searches use the
 * names that remain.
 */
#include "uninstall/residue.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "platform/text_case.hpp"

namespace ondra::uninstall {

ResidueMachine system_residue_machine() {
  return ResidueMachine{&platform::system_windows_files(), platform::windows_environment_variable,
                        platform::windows_known_folders};
}

ResidueRules read_residue_rules(Registry& registry, const ResidueMachine& machine, const InstalledApp& app) {
  ResidueRules rules(machine);
  // Stored as a key, so it compares only with other keys from `rules.paths`; it is left unset when
  // the entry registers no location.
  if (app.install_location) rules.registered_location = rules.paths.key(*app.install_location);
  for (const auto& root : protected_install_roots(registry, rules.paths, machine)) rules.protect(root);
  protect_profiles(registry, machine, app, rules);
  for (auto& other : other_programs(registry, rules.paths, app, machine)) rules.add_other(std::move(other));
  return rules;
}

ResidueReport analyze_residue(Registry& registry, const InstalledApp& app, const ResidueMachine& machine) {
  const ResidueRules rules = read_residue_rules(registry, machine, app);
  const auto names = names_of_own_levels(app, collect_name_candidates(app), rules.others, rules.paths);
  ResidueReport report;
  report.app_id = app.id;
  report.display_name = app.display_name;
  report.publisher = app.publisher;
  report.version = app.version;
  report.uninstall_string = app.uninstall_string;
  report.install_location = app.install_location;
  report.is_msi = app.is_msi;
  report.registry_keys =
      find_registry_residue(registry, app.id, names, rules.others, registered_folders(app, rules.paths));
  // A second look at keys the search did not block: if their values name another program, the
  // reason is recorded and confidence becomes "medium". A key whose id does not parse is left as
  // found.
  for (auto& key : report.registry_keys) {
    // The program's own entry names its own folders, whoever else lives beside them.
    if (key.blocked_reason || key.id == app.id) continue;
    if (const auto location = parse_registry_location(key.id))
      if ((key.blocked_reason = key_values_name_other(registry, *location, rules))) key.confidence = "medium";
  }
  report.folders = find_folder_residue(machine, app, names, rules);
  return report;
}

}  // namespace ondra::uninstall
