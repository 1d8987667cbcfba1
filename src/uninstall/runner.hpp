#pragma once
// Running a program's own uninstaller inside its session: the registered command split and
// its program found without a shell, an optional restore point first, the uninstaller in its
// own window and the wait for its end (at most 15 minutes; after that it is left running),
// the watch of its Uninstall entry, and a fresh analysis of what it left for the cleanup.
// The program never removes anything by itself here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "uninstall/command_line.hpp"
#include "uninstall/session.hpp"

namespace ondra::uninstall {

struct ResolvedUninstaller {
  std::optional<std::string> program;
  std::vector<std::string> arguments;
};

// The program is the first token when it exists, else the shortest run of the first 2 to 6
// tokens joined with spaces that exists (an unquoted path with spaces). A bare file name
// (no folder) is looked up in the system folder only, never in the current folder.
ResolvedUninstaller resolve_uninstaller_program(
    const SplitCommand& command,
    const std::function<std::optional<std::string>(std::string_view)>& find_system_program);

std::vector<std::string> uninstaller_exit_messages(std::int32_t exit_code);

struct UninstallerOutcome {
  std::vector<std::string> messages;
  std::optional<std::string> note;
  std::optional<std::int32_t> exit_code;
  bool started = false;
  bool timed_out = false;
  bool entry_removed = false;
};

// `start` counts toward the 15-minute limit; `app_id` names the entry to watch.
UninstallerOutcome run_uninstaller_and_wait(const UninstallerServices& services, const std::string& program,
                                            const std::vector<std::string>& arguments, core::Instant start,
                                            const std::string& app_id);

struct UninstallRunResult {
  bool started = true;
  std::optional<std::int32_t> exit_code;
  bool timed_out = false;
  bool entry_removed = false;
  std::optional<std::string> detection_note;
  std::vector<std::string> messages;
  std::optional<RestorePointResult> restore_point;
  ResidueReport targets;
  std::uint64_t finished_at_unix_ms = 0;
};

constexpr auto record_table(const UninstallRunResult*) {
  using R = UninstallRunResult;
  return core::record<R>("UninstallRunResult", core::field("started", &R::started),
                         core::field("exitCode", &R::exit_code), core::field("timedOut", &R::timed_out),
                         core::field("entryRemoved", &R::entry_removed),
                         core::field("detectionNote", &R::detection_note), core::field("messages", &R::messages),
                         core::field("restorePoint", &R::restore_point), core::field("targets", &R::targets),
                         core::field("finishedAtUnixMs", &R::finished_at_unix_ms));
}
using core::to_json;

core::Result<UninstallRunResult> run_app_uninstaller(UninstallerServices& services, const std::string& token,
                                                     bool create_restore_point);

}  // namespace ondra::uninstall
