/*
 * Removes the registry keys and folders picked from an earlier analysis, after checking that they
 * still match what was recorded. cleanup_uninstall_residue takes the session by its token, runs
 * cleanup_residue on copies of its targets and snapshot, and puts the session back on success and
 * on failure. cleanup_residue has two phases: check_keys and check_folders accept or refuse the
 * request as a whole, and only then are keys deleted, followed by folders. From that point a
 * failure belongs to one item and is reported with it while the rest goes on. Both phases use one
 * reading of the rules, and the folders share one deadline.
 */
#include "uninstall/residue_cleanup.hpp"

#include <algorithm>
#include <set>

#include "core/runtime.hpp"
#include "platform/text_case.hpp"
#include "uninstall/session.hpp"

namespace ondra::uninstall {

namespace {

using platform::WindowsFiles;

// Used both when the time is up before a folder is started and when it runs out in the middle of
// one.
constexpr std::string_view kDeadlineText = "Tempo limite de remoção atingido";

// The room left is compared before adding, so the sum cannot wrap: with total at UINT64_MAX - 5
// and more at 10, 10 exceeds the room of 5 and the result stays at UINT64_MAX.
std::uint64_t add_saturating(std::uint64_t total, std::uint64_t more) {
  return more > UINT64_MAX - total ? UINT64_MAX : total + more;
}

// Metadata that could not be read counts as no reparse point, so a false result does not prove
// that the entry exists.
bool is_reparse_point(const std::optional<platform::EntryMetadata>& metadata) {
  return metadata && (metadata->attributes & platform::kAttributeReparsePoint) != 0;
}

constexpr std::string_view kTurnedLinkText = "A pasta virou link simbólico após a varredura";

// One requested key, found in the targets and in the snapshot.
struct CheckedKey {
  std::string id;
  // Points into the registry_keys of the targets given to check_keys; that report must outlive the
  // checked keys and its vector must not change meanwhile.
  const RegistryResidue* residue;
};

// One requested folder that passed every check.
struct CheckedFolder {
  // The path that was checked is also the one handed to the removal, never the text as requested.
  std::string normalized;
  std::size_t snapshot_index;
};

// A key that is gone needs nothing removed; one that is there must hold exactly what it held
// when the user was shown it.
std::optional<std::string> key_change(const std::string& id, const ResidueSnapshotEntry& recorded,
                                      const ResidueSnapshotEntry& current) {
  // Absence is tested first, so a key that has vanished passes even when its recorded listing was
  // incomplete.
  if (!current.present) return std::nullopt;
  // Tested before the comparison because two listings cut at a limit could match and still differ
  // in what lies beyond it.
  if (recorded.present && !recorded.complete)
    return id + " tem conteúdo acima do limite de análise; o Ondra não apaga o que não conseguiu ver por completo";
  if (!fingerprint_equals(recorded, current)) return id + " mudou depois da varredura; revise a lista antes de remover";
  return std::nullopt;
}

// Nothing is deleted here, and the first id that fails refuses them all. The same id given twice
// passes twice; the removal later treats the missing key as done and counts it once.
core::Result<std::vector<CheckedKey>> check_keys(Registry& registry, const ResidueReport& targets,
                                                 const ResidueSnapshot& snapshot,
                                                 const std::vector<std::string>& registry_ids,
                                                 const ResidueRules& rules) {
  std::vector<CheckedKey> keys;
  for (const auto& id : registry_ids) {
    // Only ids that the analysis listed are accepted, so the caller cannot name an arbitrary key.
    const auto residue = std::find_if(targets.registry_keys.begin(), targets.registry_keys.end(),
                                      [&id](const RegistryResidue& key) { return key.id == id; });
    if (residue == targets.registry_keys.end())
      return core::fail("A chave " + id + " não faz parte desta sessão de desinstalação");
    const auto recorded = std::find_if(snapshot.registry.begin(), snapshot.registry.end(),
                                       [&id](const ResidueSnapshotEntry& entry) { return entry.path == id; });
    if (recorded == snapshot.registry.end())
      return core::fail("A chave " + id + " não foi registrada na varredura desta sessão");
    // One fresh reading serves both the comparison with the snapshot and the search for another
    // program's names, so both judge the same contents.
    const auto current = fingerprint_key(registry, id);
    if (auto changed = key_change(id, *recorded, current)) return core::fail(*changed);
    // Blocked when it was analysed, or since: a program installed meanwhile counts too.
    RegistryKeyContents contents{current.present, current.contained, current.complete};
    // A reason recorded by the analysis wins; the current list of other programs is consulted only
    // when there was none.
    auto used = residue->blocked_reason ? residue->blocked_reason : key_used_by_other(*residue, contents, rules.others);
    // The program's own Uninstall key, whose id is app_id, skips the scan of values that name
    // another program's folders. The checks above still apply to it.
    if (!used && id != targets.app_id)
      if (const auto location = parse_registry_location(id)) used = key_values_name_other(registry, *location, rules);
    if (used) return core::fail(id + ": " + *used);
    keys.push_back({id, &*residue});
  }
  return keys;
}

// Every folder is checked against the snapshot before anything is deleted; an entry that
// passed is marked not present at once, so the same folder asked twice fails as changed.
// Then every folder is listed whole: one that the removal could not read to its last entry
// refuses the request, so no removal stops halfway for a reason known beforehand.
core::Result<std::vector<CheckedFolder>> check_folders(WindowsFiles& files, const ResidueReport& targets,
                                                       ResidueSnapshot& snapshot,
                                                       const std::vector<std::string>& folder_paths,
                                                       const ResidueRules& rules) {
  std::vector<CheckedFolder> folders;
  for (const auto& requested : folder_paths) {
    const std::string normalized = normalize_windows_path(requested);
    // A subfolder of an analysed item matches here too, so that it gets the more precise refusal
    // below. With C:\Apps\Acme analysed, C:\Apps\Acme\bin is found but then refused, since only
    // the item's root can be removed.
    const auto analysed = std::find_if(targets.folders.begin(), targets.folders.end(), [&](const auto& node) {
      return is_within_analysed_folder(node.path, normalized);
    });
    if (analysed == targets.folders.end())
      return core::fail(requested + " não pertence a nenhum item analisado nesta sessão");
    if (auto refusal = check_removable_path(normalized, rules)) return core::fail(normalized + ": " + *refusal);
    if (normalize_windows_path(analysed->path) != normalized)
      return core::fail(normalized +
                        " está dentro de um item já analisado; marque a pasta raiz para remover a subárvore");
    // What the analysis refused stays refused, whatever the page sends.
    if (analysed->blocked_reason) return core::fail(normalized + ": " + *analysed->blocked_reason);
    const auto current = fingerprint_folder(files, normalized);
    const auto recorded = std::find_if(snapshot.folders.begin(), snapshot.folders.end(),
                                       [&](const ResidueSnapshotEntry& entry) { return entry.path == analysed->path; });
    // A missing record and a differing one give the same text; only a record that was cut short
    // gets its own, because there a mismatch does not show that anything changed.
    if (recorded == snapshot.folders.end() || !fingerprint_equals(*recorded, current)) {
      if (recorded != snapshot.folders.end() && !recorded->complete)
        return core::fail(normalized +
                          " tem conteúdo acima do limite de análise; o Ondra não apaga o que não conseguiu ver por "
                          "completo");
      return core::fail(normalized + " mudou depois da varredura; revise a lista antes de remover");
    }
    // A level above the folder may have become a link while the contents read through it still
    // match the snapshot, so the levels below the drive are examined separately.
    if (auto linked = linked_level_reason(files, normalized)) return core::fail(normalized + ": " + *linked);
    recorded->present = false;
    folders.push_back({normalized, static_cast<std::size_t>(recorded - snapshot.folders.begin())});
  }
  for (const auto& folder : folders) {
    if (!files.is_folder(folder.normalized)) continue;  // gone since: its removal changes nothing
    const auto target = files.removal_target(folder.normalized);
    if (!target) return core::fail("Pasta não pôde ser removida: " + folder.normalized);
    if (const auto stay = platform::check_tree_readable(*target))
      return core::fail(removal_stay_text(files, folder.normalized, *stay));
  }
  return folders;
}

// What names one key: in a user's hive both registry views reach the same key.
std::string one_key_of(const std::string& id) {
  const auto location = parse_registry_location(id);
  if (!location) return id;
  const bool both_views = location->hive != RegistryHive::hklm;
  return std::string(hive_text(location->hive)) + "|" + platform::lower_case_full(location->path) + "|" +
         (both_views ? std::string() : std::string(view_text(location->view)));
}

// The program the targets were analysed for, as the rules tell it from the others.
InstalledApp analysed_program(const ResidueReport& targets) {
  InstalledApp app;
  app.id = targets.app_id;
  app.display_name = targets.display_name;
  app.uninstall_string = targets.uninstall_string;
  app.install_location = targets.install_location;
  return app;
}

}  // namespace

// True for the analysed folder itself and for what lies below it, ignoring case. An empty path on
// either side matches nothing, otherwise two empty ones would count as equal.
bool is_within_analysed_folder(std::string_view analysed, std::string_view requested) {
  const std::string a = platform::lower_case_full(normalize_windows_path(analysed));
  const std::string r = platform::lower_case_full(normalize_windows_path(requested));
  if (a.empty() || r.empty()) return false;
  if (a == r) return true;
  // The separator must follow the prefix: C:\Apps\AcmeTools starts with C:\Apps\Acme, but the next
  // character is T, so it is not inside. The size test comes first and keeps the index within the
  // text.
  return r.size() > a.size() && r.starts_with(a) && r[a.size()] == '\\';
}

// The key is located from the id alone, hive and view included; the path field of the residue is
// not used for the deletion.
core::Status remove_residue_key(Registry& registry, const RegistryResidue& residue) {
  const auto location = parse_registry_location(residue.id);
  if (!location) return core::fail("Identificador de chave inválido");
  const std::uint32_t code = delete_registry_tree(registry, location->hive, location->path, location->view);
  // A key that is already gone is a success, which lets a repeated request, or the second view of
  // a user's key, end without an error.
  if (code == platform::kRegistryOk || code == platform::kErrorFileNotFound) return core::ok_status();
  if (code == platform::kErrorAccessDenied)
    return core::fail("Permissão negada pelo Windows: HKLM exige o Ondra como administrador");
  return core::fail("Falha ao remover a chave (código " + std::to_string(code) + ")");
}

// Serves both the readability check before the removal and the removal itself, so a cause reads
// the same in either phase.
std::string removal_stay_text(WindowsFiles& files, const std::string& folder, const platform::RemovalStay& stay) {
  std::string path = folder;
  // The relative names are joined one by one: bin and app.exe below C:\Apps\Acme give
  // C:\Apps\Acme\bin\app.exe. With no names the text speaks of the folder itself.
  for (const auto& name : stay.relative) path = platform::join_windows_path(path, name);
  // The failure's own kind is quoted when there is one; the fallback fills in for a stay without
  // it.
  const auto kind = [&stay](std::string_view fallback) {
    return stay.failure.kind.empty() ? std::string(fallback) : stay.failure.kind;
  };
  switch (stay.reason) {
    case platform::StayReason::unreadable:
      return "Leitura falhou em " + path + " (" + kind("permission denied") + ")";
    case platform::StayReason::link:
    case platform::StayReason::changed:
      return std::string(kTurnedLinkText);
    case platform::StayReason::out_of_time:
      return std::string(kDeadlineText);
    case platform::StayReason::mount_point:
      return "Pasta não pôde ser removida: " + path;
    case platform::StayReason::in_use:
    case platform::StayReason::refused:
      break;
  }
  // A folder stays when the system refuses it; anything else that stays is a file.
  if (const auto own = files.own_metadata(path); own && own->is_directory() && !own->is_name_surrogate())
    return "Pasta não pôde ser removida: " + path;
  return "Arquivo protegido não pôde ser removido: " + path + " (" +
         kind(stay.reason == platform::StayReason::in_use ? "resource busy" : "other error") + ")";
}

// Repeats the checks on the path just before deleting, since time has passed and other items may
// have been removed since check_folders. An outcome without a failure means success; started tells
// whether the deletion itself was reached.
FolderRemovalOutcome remove_residue_folder(WindowsFiles& files, const std::string& path, core::Instant deadline,
                                           const ResidueRules& rules, const CleanupClock& clock,
                                           const AfterListing& after_listing) {
  FolderRemovalOutcome outcome;
  // A folder that is no longer there is a success with nothing freed, even after the deadline.
  if (!files.is_folder(path)) return outcome;
  const std::string normalized = normalize_windows_path(path);
  if (auto refusal = check_removable_path(normalized, rules)) {
    outcome.failure = "Remoção bloqueada: " + *refusal;
    return outcome;
  }
  // A link at the folder or at a level above it refuses the removal, because deleting through it
  // would reach another place. Links met further down fall under the remove_itself rule set below.
  if (is_reparse_point(files.own_metadata(path)) || linked_level_reason(files, normalized)) {
    outcome.failure = std::string(kTurnedLinkText);
    return outcome;
  }
  if (clock() >= deadline) {
    outcome.failure = std::string(kDeadlineText);
    return outcome;
  }
  const auto target = files.removal_target(path);
  if (!target) {
    outcome.failure = "Pasta não pôde ser removida: " + normalized;
    return outcome;
  }

  // Files another process holds open stay, as Windows itself keeps them (read where the
  // system does not refuse such a deletion by itself).
  const platform::FilesHeldOpen held_open = platform::read_files_held_open();
  // Counts deletion attempts, failed ones included, so that the callback yields once every 32. The
  // options refer to this counter and to held_open, so both must live until remove_folder returns.
  std::uint64_t attempts = 0;
  platform::RemovalOptions options;
  options.links = platform::LinkRule::remove_itself;
  options.held_open = &held_open;
  options.out_of_time = [&clock, deadline] { return clock() >= deadline; };
  options.after_attempt = [&files, &attempts] {
    if (++attempts % 32 == 0) files.yield();
  };
  options.after_listing = after_listing;
  const platform::RemovalTally tally = platform::remove_folder(*target, options);
  // Set even when something stayed behind, so the caller can tell a partial removal from one
  // refused beforehand. Only the first stay is put into words, while the freed bytes cover the
  // whole run.
  outcome.started = true;
  outcome.freed_bytes = tally.bytes_freed;
  if (tally.first_stay) outcome.failure = removal_stay_text(files, normalized, *tally.first_stay);
  return outcome;
}

core::Result<ResidueCleanupOutcome> cleanup_residue(Registry& registry, const ResidueMachine& machine,
                                                    const ResidueReport& targets, const ResidueSnapshot& snapshot,
                                                    const std::vector<std::string>& registry_ids,
                                                    const std::vector<std::string>& folder_paths,
                                                    const CleanupClock& clock) {
  // Taken before the rules are read and the checks are made, so their time counts too. The
  // deadline is one for all folders: once it passes, each remaining folder that still exists fails
  // without being started. Key removals are not bound by it.
  const core::Instant deadline = clock() + kFolderRemovalDeadline;
  const ResidueRules rules = read_residue_rules(registry, machine, analysed_program(targets));
  ResidueCleanupOutcome outcome;
  // The checks and removals mark entries in this copy, so a refused request leaves the caller's
  // snapshot as it was.
  outcome.snapshot = snapshot;

  // Both lists are checked before the first deletion: a single refused folder also keeps every
  // selected key in place.
  auto keys = check_keys(registry, targets, outcome.snapshot, registry_ids, rules);
  if (!keys) return core::fail(keys.error());
  auto folders = check_folders(*machine.files, targets, outcome.snapshot, folder_paths, rules);
  if (!folders) return core::fail(folders.error());

  ResidueCleanupResult& result = outcome.result;
  // These count the request as sent, repeats included, so the removed count can be lower without
  // any failure: one user's key asked for in both views gives 2 selected and 1 removed.
  result.registry_selected = static_cast<std::uint32_t>(registry_ids.size());
  result.folder_selected = static_cast<std::uint32_t>(folder_paths.size());
  std::set<std::string> keys_removed;
  for (const auto& key : *keys) {
    auto removed = remove_residue_key(registry, *key.residue);
    if (removed) {
      // One key counts once, however often and in whichever view it was asked for.
      if (keys_removed.insert(one_key_of(key.id)).second) ++result.registry_removed;
      // A removed key is recorded as absent, so if it is created again a later request does not
      // find it matching its old contents.
      for (auto& entry : outcome.snapshot.registry)
        if (entry.path == key.id) entry.present = false;
      result.items.push_back({key.id, key.residue->path, true, std::nullopt, "Chave removida"});
    } else {
      result.items.push_back({key.id, key.residue->path, false, std::nullopt, removed.error()});
    }
  }
  // check_folders returns one entry for each request, in the same order, or fails altogether; that
  // is why index i fits both folders and folder_paths.
  for (std::size_t i = 0; i < folders->size(); ++i) {
    const auto& folder = (*folders)[i];
    const auto removal = remove_residue_folder(*machine.files, folder.normalized, deadline, rules, clock);
    // A removal that stopped halfway still counts what it freed.
    result.freed_bytes = add_saturating(result.freed_bytes, removal.freed_bytes);
    if (!removal.failure) {
      ++result.folder_removed;
      result.items.push_back({folder.normalized, folder.normalized, true, removal.freed_bytes, "Pasta removida"});
    } else {
      // Null means the deletion never began, while zero means it ran and freed nothing.
      const auto freed = removal.started ? std::optional<std::uint64_t>(removal.freed_bytes) : std::nullopt;
      result.items.push_back({folder_paths[i], folder.normalized, false, freed, *removal.failure});
    }
  }
  result.finished_at_unix_ms = core::now_unix_ms();
  return outcome;
}

core::Result<ResidueCleanupResult> cleanup_uninstall_residue(UninstallerServices& services, const std::string& token,
                                                             const std::vector<std::string>& registry_ids,
                                                             const std::vector<std::string>& folder_paths) {
  // The session is held here during the cleanup, so each path after this point must insert it
  // again or the token would stop working.
  auto session = services.sessions.take(token);
  if (!session) return core::fail(std::string(kSessionExpiredText));
  // Targets and snapshot are copied into the task, which leaves the session whole for the failure
  // path. The services are captured by reference and must outlive the task.
  auto cleaned = core::run_blocking(
      [&services, targets = session->targets, snapshot = session->snapshot, registry_ids, folder_paths] {
        return cleanup_residue(services.registry, services.residue, targets, snapshot, registry_ids, folder_paths);
      });
  // Two failures meet here: the outer one means the task gave no result and gets the interrupted
  // text, the inner one is a refusal with its own text. In both cases the session goes back with
  // its earlier snapshot.
  if (!cleaned || !*cleaned) {
    std::string text = cleaned ? cleaned->error() : std::string(kCleanupInterruptedText);
    services.sessions.insert(std::move(*session), core::monotonic_now());
    return core::fail(std::move(text));
  }
  // The updated snapshot must be stored before the session is inserted, so that the next request
  // is checked against what this one left.
  session->snapshot = std::move((*cleaned)->snapshot);
  ResidueCleanupResult result = std::move((*cleaned)->result);
  services.sessions.insert(std::move(*session), core::monotonic_now());
  return result;
}

}  // namespace ondra::uninstall
