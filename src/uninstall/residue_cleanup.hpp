#pragma once
// Removal of the residue the user ticked: every requested key and folder is checked again
// (part of the session's latest analysis, not used by another program, still allowed by the
// folder safety rules, a folder unchanged since its snapshot and readable to its last
// entry) before anything is deleted, so one refused item refuses the whole request and
// nothing is removed. Folders go through the deletion routine within a deadline; links are
// removed as links and never entered.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/tree_removal.hpp"
#include "uninstall/residue.hpp"

namespace ondra::uninstall {

struct UninstallerServices;

inline constexpr auto kFolderRemovalDeadline = std::chrono::seconds(60);
inline constexpr std::string_view kCleanupInterruptedText = "A limpeza foi interrompida";

struct ResidueCleanupItem {
  std::string id;
  std::string path;
  bool removed = false;
  std::optional<std::uint64_t> freed_bytes;
  std::string message;
};

struct ResidueCleanupResult {
  std::uint32_t registry_selected = 0;
  std::uint32_t registry_removed = 0;
  std::uint32_t folder_selected = 0;
  std::uint32_t folder_removed = 0;
  std::uint64_t freed_bytes = 0;
  std::vector<ResidueCleanupItem> items;
  std::uint64_t finished_at_unix_ms = 0;
};

constexpr auto record_table(const ResidueCleanupItem*) {
  using R = ResidueCleanupItem;
  return core::record<R>("ResidueCleanupItem", core::field("id", &R::id), core::field("path", &R::path),
                         core::field("removed", &R::removed), core::field("freedBytes", &R::freed_bytes),
                         core::field("message", &R::message));
}
constexpr auto record_table(const ResidueCleanupResult*) {
  using R = ResidueCleanupResult;
  return core::record<R>("ResidueCleanupResult", core::field("registrySelected", &R::registry_selected),
                         core::field("registryRemoved", &R::registry_removed),
                         core::field("folderSelected", &R::folder_selected),
                         core::field("folderRemoved", &R::folder_removed), core::field("freedBytes", &R::freed_bytes),
                         core::field("items", &R::items), core::field("finishedAtUnixMs", &R::finished_at_unix_ms));
}
using core::to_json;

struct ResidueCleanupOutcome {
  ResidueCleanupResult result;
  ResidueSnapshot snapshot;  // the session's snapshot after the removal
};

using CleanupClock = std::function<core::Instant()>;

// The requested path is the analysed folder or lies inside it.
bool is_within_analysed_folder(std::string_view analysed, std::string_view requested);

// The installed programs are read afresh, hidden ones included: a program installed since the
// analysis protects its folders and keys at once.
core::Result<ResidueCleanupOutcome> cleanup_residue(Registry& registry, const ResidueMachine& machine,
                                                    const ResidueReport& targets, const ResidueSnapshot& snapshot,
                                                    const std::vector<std::string>& registry_ids,
                                                    const std::vector<std::string>& folder_paths,
                                                    const CleanupClock& clock = core::monotonic_now);

core::Status remove_residue_key(Registry& registry, const RegistryResidue& residue);

// What one folder's removal did. What was deleted before a failure stays deleted, and its
// bytes are counted.
struct FolderRemovalOutcome {
  bool started = false;  // the deletion ran (false: refused or missing before anything was touched)
  std::uint64_t freed_bytes = 0;
  std::optional<std::string> failure;  // the item's text when something stayed
};

// The text of the first entry that stayed in a folder's removal, or that its removal could
// not enter.
std::string removal_stay_text(platform::WindowsFiles& files, const std::string& folder,
                              const platform::RemovalStay& stay);

using AfterListing = std::function<void(const std::vector<std::string>& relative)>;

// `after_listing` is the routine's test hook, passed through.
FolderRemovalOutcome remove_residue_folder(platform::WindowsFiles& files, const std::string& path,
                                           core::Instant deadline, const ResidueRules& rules,
                                           const CleanupClock& clock = core::monotonic_now,
                                           const AfterListing& after_listing = {});

// The command's body: the session taken for the time of the removal and put back after it.
core::Result<ResidueCleanupResult> cleanup_uninstall_residue(UninstallerServices& services, const std::string& token,
                                                             const std::vector<std::string>& registry_ids,
                                                             const std::vector<std::string>& folder_paths);

}  // namespace ondra::uninstall
