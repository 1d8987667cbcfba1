#pragma once
// Package upgrades through the Windows Package Manager (winget.exe), driven only by its command
// line: the pending upgrades read from its text table and kept for 30 minutes, and upgrades
// whose every output line is handed on while winget runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace ondra::services {

struct PendingUpdate {
  std::string id;
  std::string name;
  std::string current_version;
  std::string available_version;
  std::string source;
};

struct PendingUpdatesReport {
  std::vector<PendingUpdate> updates;
  std::uint32_t total_count = 0;
  std::optional<std::string> unavailable_reason;
  std::uint64_t collected_at_unix_ms = 0;
};

core::Json to_json(const PendingUpdate& update);
core::Json to_json(const PendingUpdatesReport& report);

inline constexpr std::string_view kWingetNotFound =
    "Gerenciador de Pacotes do Windows (winget) não encontrado neste sistema";

// LOCALAPPDATA\Microsoft\WindowsApps\winget.exe, then ProgramFiles\WindowsApps\winget.exe; the
// first that exists as a file. The PATH is not searched.
std::optional<std::filesystem::path> locate_winget();

// The cells a character takes in a console: two for East Asian wide and fullwidth characters
// (CJK, kana, Hangul, fullwidth forms, emoji), one for any other. winget pads its table to
// these widths.
std::size_t display_cells(char32_t c);

// Cell positions where a word starts: a non-space after a space or at the start.
std::vector<std::size_t> winget_column_starts(std::u32string_view line);

// The rows of the first table of winget's text. Each line is read from its last carriage
// return on (winget redraws its spinner on the line that then holds the header); the header
// is the line above the dashed rule when that line has five column starts, otherwise the first
// line with five; fields are cut at those starts counted in display cells; rows that are not
// packages are skipped.
std::vector<PendingUpdate> parse_winget_upgrade_table(std::string_view text);

// The number in a count line such as "6 upgrades available." or "6 atualizações disponíveis.",
// when the text holds one.
std::optional<std::uint64_t> winget_announced_count(std::string_view text);

// The report of a finished "winget list --upgrade-available" run.
PendingUpdatesReport read_winget_upgrades(const core::ChildOutput& run, std::uint64_t now_unix_ms);

// Runs winget (90 s deadline) and builds the report; failures become its unavailable reason.
PendingUpdatesReport list_winget_upgrades(std::chrono::milliseconds deadline = std::chrono::seconds(90));

// The process-wide slot of the last report: fresh for 1800 seconds after `put`.
std::optional<PendingUpdatesReport> pending_updates_cache_get(core::Instant now);
void pending_updates_cache_put(const PendingUpdatesReport& report, core::Instant stored_at);
void pending_updates_cache_clear();

PendingUpdatesReport list_pending_updates(bool force_refresh);

// One line of a running upgrade as the page receives it ("winget-upgrade-progress").
struct UpgradeProgress {
  std::string id;     // the package id, or "*" for the run that upgrades everything
  std::string phase;  // "started", "log", "timeout", "finished" or "failed"
  std::string line;
};

inline constexpr std::string_view kUpgradeProgressEvent = "winget-upgrade-progress";

core::Json to_json(const UpgradeProgress& progress);

using UpgradeProgressSink = std::function<void(const UpgradeProgress&)>;

// At most `limit` characters unchanged; a longer text keeps its first `limit` characters
// followed by "\n(saída truncada)".
std::string truncate_with_marker(std::string_view text, std::size_t limit);

// The trimmed id, or why it is refused (empty, over 200 characters, quotes, a leading "-" that
// winget would take for an option).
core::Result<std::string> validate_package_id(std::string_view id);

// Runs winget with `args` plus the agreement and non-interactive switches, telling `sink`
// each phase and output line; answers winget's output or an error text.
core::Result<std::string> run_winget_upgrade(std::vector<std::string> args, const std::string& event_id,
                                             const UpgradeProgressSink& sink,
                                             std::chrono::milliseconds deadline = std::chrono::minutes(15));

inline constexpr std::string_view kPackageAlreadyUpgrading = "Esse pacote já está sendo atualizado.";

// Refuses an id whose upgrade is already running in this process, so a page that lost track
// of it never starts a second winget for the same package.
core::Result<std::string> upgrade_winget_package(std::string_view id, const UpgradeProgressSink& sink);
core::Result<std::string> upgrade_all_winget_packages(const UpgradeProgressSink& sink);

}  // namespace ondra::services
