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
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace ondra::services {

struct PendingUpdate {
  std::string id;
  std::string name;
  std::string current_version;
  std::string available_version;
  std::string source;  // empty for a table without a Source column (a single source)
  // False for a row whose id winget cut short and that could not be read in full: it is shown,
  // never upgraded under the cut id.
  bool can_upgrade = true;
  std::optional<std::string> unavailable_reason;
};

struct PendingUpdatesReport {
  std::vector<PendingUpdate> updates;
  std::uint32_t total_count = 0;
  std::optional<std::string> unavailable_reason;
  std::uint64_t collected_at_unix_ms = 0;
};

constexpr auto record_table(const PendingUpdate*) {
  using R = PendingUpdate;
  return core::record<R>("PendingUpdate", core::field("id", &R::id), core::field("name", &R::name),
                         core::field("currentVersion", &R::current_version),
                         core::field("availableVersion", &R::available_version), core::field("source", &R::source),
                         core::field("canUpgrade", &R::can_upgrade),
                         core::field("unavailableReason", &R::unavailable_reason));
}
constexpr auto record_table(const PendingUpdatesReport*) {
  using R = PendingUpdatesReport;
  return core::record<R>("PendingUpdatesReport", core::field("updates", &R::updates),
                         core::field("totalCount", &R::total_count),
                         core::field("unavailableReason", &R::unavailable_reason),
                         core::field("collectedAtUnixMs", &R::collected_at_unix_ms));
}
using core::to_json;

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

// winget cuts a field that does not fit its column with "…" (before mid-2026 it assumes a
// 120-cell console even when its output is redirected).
inline constexpr std::string_view kCutMark = "\u2026";
bool is_cut_winget_id(std::string_view id);

// A count line ("6 atualizações disponíveis.", "Доступно обновлений: 6."), read without its
// words: a line with letters and one whole number, at its start or at its end.
struct WingetCount {
  std::uint64_t value = 0;
  bool fits = true;  // false when the number does not fit 64 bits
};
std::optional<WingetCount> winget_count_line(std::string_view line);

// The first table of winget's text. Each line is read from its last carriage return on
// (winget redraws its spinner on the line that then holds the header). The header is the line
// above the dashed rule (without a rule, the first line of five words) and the table runs to
// the next table's header. Its columns are found from the header's words, counted in display
// cells: four (a single source leaves the Source column out) or five, a single space inside a
// title allowed ("사용 가능"), the layout that reads the most rows as packages winning. Lines
// that are not packages are skipped; the count line under the rows is kept.
struct WingetTable {
  bool found = false;
  bool ruled = false;  // the header stands above a dashed rule, as winget draws its tables
  std::vector<PendingUpdate> rows;
  std::optional<WingetCount> count;
  std::size_t unread_lines = 0;  // lines of the table neither rows nor a count line
};
WingetTable read_winget_table(std::string_view text);
std::vector<PendingUpdate> parse_winget_upgrade_table(std::string_view text);

// winget's exit codes for nothing to do: APPINSTALLER_CLI_ERROR_NO_APPLICATIONS_FOUND and
// APPINSTALLER_CLI_ERROR_UPDATE_NOT_APPLICABLE.
inline constexpr int kWingetNoApplicationsFound = static_cast<int>(0x8A150014u);
inline constexpr int kWingetUpdateNotApplicable = static_cast<int>(0x8A15002Bu);

// An exit code or a text (in any language winget ships) that says nothing has an upgrade.
bool is_nothing_to_upgrade(int exit_code, std::string_view output);

inline constexpr std::string_view kWingetListCut =
    "A resposta do winget foi cortada; só as atualizações lidas por inteiro aparecem";

// The report of a finished "winget list --upgrade-available" run. The list is empty only when
// winget says so: its code for no packages found, its "nothing found" text in a language it
// ships, a count of none, or its table with no row under the rule, with nothing on the error
// stream and no failing exit code. Any other answer without rows is unavailable with its
// reason (the error line, the line with one of winget's error codes, the exit code); rows
// read beside a failure, a cut answer or a count of more rows keep the reason as well.
PendingUpdatesReport read_winget_upgrades(const core::ChildOutput& run, std::uint64_t now_unix_ms);

inline constexpr std::string_view kCutIdReason =
    "O winget cortou o identificador deste pacote e ele não pôde ser lido por inteiro; atualize-o pelo "
    "próprio winget.";

// Runs winget with `args` and answers its standard output, or nothing when it did not answer.
using WingetQuery = std::function<std::optional<std::string>(const std::vector<std::string>& args)>;

// Each row whose id was cut is looked for again ("list --upgrade-available --id" with what was
// printed of the id): the one package of that query with the same name and available version
// whose id begins with it gives the full id. Any other answer leaves the row shown with
// `can_upgrade` false and kCutIdReason.
std::vector<PendingUpdate> resolve_cut_ids(std::vector<PendingUpdate> rows, const WingetQuery& query);

// Runs winget (90 s deadline) and builds the report; failures become its unavailable reason.
PendingUpdatesReport list_winget_upgrades(std::chrono::milliseconds deadline = std::chrono::seconds(90));

// The process-wide cache of the last report (core::ListCache): fresh for 1800 seconds; an
// upgrade run clears it, so a list read before the upgrade is never kept after it.
std::optional<PendingUpdatesReport> pending_updates_cache_get(core::Instant now);
void pending_updates_cache_put(const PendingUpdatesReport& report, core::Instant stored_at);
void pending_updates_cache_clear();
// How many callers wait now for a list that another runs.
std::size_t pending_updates_cache_joined();

// The cached report unless forced or stale, else a list: the one already running when there
// is one, so that callers at the same time run winget once between them.
PendingUpdatesReport list_pending_updates(bool force_refresh);

// One line of a running upgrade as the page receives it ("winget-upgrade-progress").
struct UpgradeProgress {
  std::string id;     // the package id, or "*" for the run that upgrades everything
  std::string phase;  // "started", "log", "timeout", "finished" or "failed"
  std::string line;
};

inline constexpr core::PageEvent<UpgradeProgress> kUpgradeProgressEvent{"winget-upgrade-progress"};

// The phase is one of a few words, which the page reads as such.
constexpr auto record_table(const UpgradeProgress*) {
  using R = UpgradeProgress;
  return core::record<R>(
      "UpgradeProgress", core::field("id", &R::id),
      core::field("phase", &R::phase, {.type = "\"started\" | \"log\" | \"timeout\" | \"finished\" | \"failed\""}),
      core::field("line", &R::line));
}

using UpgradeProgressSink = std::function<void(const UpgradeProgress&)>;

// At most `limit` characters unchanged; a longer text keeps its first `limit` characters
// followed by "\n(saída truncada)".
std::string truncate_with_marker(std::string_view text, std::size_t limit);

inline constexpr std::string_view kCutIdRefused =
    "O identificador do pacote foi cortado pelo winget («…») e não identifica um pacote.";

// The trimmed id, or why it is refused (empty, over 200 characters, quotes, a leading "-" that
// winget would take for an option, an id cut short with "…").
core::Result<std::string> validate_package_id(std::string_view id);

// Runs winget with `args` plus the agreement and non-interactive switches, telling `sink`
// each phase and output line; answers winget's output or an error text.
core::Result<std::string> run_winget_upgrade(std::vector<std::string> args, const std::string& event_id,
                                             const UpgradeProgressSink& sink,
                                             std::chrono::milliseconds deadline = std::chrono::minutes(15));

inline constexpr std::string_view kPackageAlreadyUpgrading = "Esse pacote já está sendo atualizado.";
// The answers of an upgrade that winget found nothing to do for, in any of its languages.
inline constexpr std::string_view kNoApplicableUpgrade =
    "Nenhuma atualização aplicável foi encontrada para este pacote.";
inline constexpr std::string_view kNoApplicableUpgrades = "Nenhuma atualização aplicável foi encontrada.";

// Refuses an id whose upgrade is already running in this process, so a page that lost track
// of it never starts a second winget for the same package; upgrades of different packages run
// side by side, a few at most, the next waiting their turn in order and more refused at once
// (upgrade_queue.hpp). Each run that was started clears the pending-upgrades cache.
core::Result<std::string> upgrade_winget_package(std::string_view id, const UpgradeProgressSink& sink);
core::Result<std::string> upgrade_all_winget_packages(const UpgradeProgressSink& sink);

// Whether a winget upgrade (of one package or of all) runs in this process now: the program's
// exit then asks first, though winget and its installer run on after it.
bool upgrade_running();

}  // namespace ondra::services
