#pragma once
// The programs Windows starts at logon from the two Run keys, each with whether the user
// switched it off (its StartupApproved value), how much it slowed the last boots (the
// Diagnostics-Performance event log) and its icon. Read through reg.exe and wevtutil.exe,
// kept for 10 seconds; the count of the last list for the overview, which never waits for the
// tools; and the switch that writes one entry's StartupApproved value.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/absent_tools.hpp"
#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "services/reg_export.hpp"
#include "services/services.hpp"
#include "services/startup.hpp"

namespace ondra::services {

inline constexpr std::string_view kUserRunOrigin = "HKCU\\Run";
inline constexpr std::string_view kMachineRunOrigin = "HKLM\\Run";
inline constexpr std::string_view kOwnEntryReason = "O autostart do Ondra é gerenciado pela Visão geral";

struct StartupItem {
  std::string name;
  std::string command;
  std::string origin;
  bool enabled = true;
  bool can_change = true;
  std::optional<std::string> unavailable_reason;
  std::string impact;
  std::optional<std::uint64_t> startup_time_ms;
  std::optional<std::string> icon;
};

constexpr auto record_table(const StartupItem*) {
  using R = StartupItem;
  return core::record<R>("StartupItem", core::field("name", &R::name), core::field("command", &R::command),
                         core::field("origin", &R::origin), core::field("enabled", &R::enabled),
                         core::field("canChange", &R::can_change),
                         core::field("unavailableReason", &R::unavailable_reason), core::field("impact", &R::impact),
                         core::field("startupTimeMs", &R::startup_time_ms), core::field("icon", &R::icon));
}
using core::to_json;

// One value line of reg.exe's answer: the name before the first type word, the data after it.
struct RegValueLine {
  std::string name;
  std::string type;
  std::string data;
};

// Nothing for a line that is no value line (the key's header, a blank line). The type word
// is the one that stands between reg.exe's column separators (four spaces), so a name or a
// data that holds a type word ("/t REG_SZ") keeps it.
std::optional<RegValueLine> split_reg_value_line(std::string_view line);

// A StartupApproved key's values by lower-cased name: switched on or not.
using ApprovalMap = std::unordered_map<std::string, bool>;
ApprovalMap parse_startup_approved(std::string_view output);
ApprovalMap approvals_from_export(const std::vector<ExportedValue>& values);

// Boot records by the lower-cased file name of the program they name, newest first, one per
// file name.
struct BootRecord {
  std::string file_name;
  std::uint64_t total_ms = 0;
};
using BootTimes = std::vector<BootRecord>;
BootTimes parse_boot_events(std::string_view output);
// What wevtutil.exe printed, up to the end of its last whole event when the output was cut at
// its cap: an event the cut went through (a TotalTime of "23" for 2300) is not read.
std::string_view whole_boot_events(const core::ChildOutput& run);

struct StartupImpact {
  std::string impact;
  std::optional<std::uint64_t> startup_time_ms;
};

// "Baixo impacto" below 300 ms, "Médio impacto" below 1000 ms, "Alto impacto" from there;
// "Não medido" without a time.
std::string_view impact_for_time(std::optional<std::uint64_t> time_ms);

// The first boot record whose file name occurs in the lower-cased name or command.
StartupImpact rate_startup_impact(std::string_view name, std::string_view command, const BootTimes& boot_times);

// The program's own autostart value: "Ondra" in any ASCII letter case.
bool is_own_startup_entry(std::string_view name);

// The items of one Run key's "reg query" listing, in the tool's order.
std::vector<StartupItem> parse_run_entries(std::string_view output, std::string_view origin,
                                           const ApprovalMap& approvals, const BootTimes& boot_times,
                                           const IconLookup& icon_for_command_line);
// The items of one Run key's export: every named value, its name exact, in the file's order.
std::vector<StartupItem> run_entries_from_export(const std::vector<ExportedValue>& values, std::string_view origin,
                                                 const ApprovalMap& approvals, const BootTimes& boot_times,
                                                 const IconLookup& icon_for_command_line);

// A key exported by reg.exe ("reg export KEY FILE /y") into a fresh private folder of the data
// folder, read whole, and removed with its folder: every value's name and data exact, whatever
// the console's code page. A key that does not exist has no values; every other failure (the
// data folder or the private folder not made, reg.exe not started, refusing or past its
// deadline, a file that cannot be read or is no whole export) is its reason.
struct ExportedKey {
  std::optional<std::vector<ExportedValue>> values;  // the key's named values, when it was read
  std::optional<std::string> failure;                // why it was not, in Portuguese
  std::optional<std::string> not_started;            // the system's text when reg.exe could not start
};
ExportedKey export_registry_key(std::string_view key, core::Instant deadline, const std::string& search_path);

// The entry named `name` exactly, else the one entry whose name equals it without regard to
// letter case (as the registry compares names); nothing when none or several do.
std::optional<ExportedValue> find_exported_entry(const std::vector<ExportedValue>& entries, std::string_view name);

// The process-wide cache of the last list (core::ListCache): fresh for 10 seconds. Clearing it
// also marks the count stale. A collection that began before the last clearing read the
// entries as they were before a change: it is not stored, and its callers read them again.
// Collections asked for while one runs (the page's list and the overview's count) join it.
std::optional<std::vector<StartupItem>> startup_cache_get(core::Instant now);
std::uint64_t startup_cache_generation();
void startup_cache_put(const std::vector<StartupItem>& items, core::Instant stored_at,
                       std::uint64_t generation = startup_cache_generation());
void startup_cache_clear();
// How many callers wait now for a collection that another runs.
std::size_t startup_cache_joined();

// The reading tools that could not be started, remembered for kAbsentToolMemory on the same
// search path: the overview's count is refreshed every few seconds, and each try costs a
// child process and a thread for a tool that will not be there. A change of the start-up
// entries (startup_cache_clear) empties it, so the next collection tries every tool again.
core::AbsentTools& absent_startup_tools();

// The time all the tool runs of one collection share: they run at the same time, and whatever
// has not answered when it ends is cut off and contributes nothing.
inline constexpr std::chrono::milliseconds kStartupToolBudget = std::chrono::seconds(10);

inline constexpr std::string_view kStartupListInterrupted = "A leitura da inicialização foi interrompida";

// The cached list while fresh, else both hives' approvals and both Run keys exported and the
// boot events read anew (and cached), all within `tool_budget`; or the collection already
// running. A Run key that could not be exported fails the list with its reason (a list of
// entries is empty only when both keys were read and hold none); a StartupApproved key or
// the event log that fails leaves its defaults (switched on, "Não medido").
core::Result<std::vector<StartupItem>> collect_startup_items(
    const IconLookup& icon_for_command_line, std::chrono::milliseconds tool_budget = kStartupToolBudget);

// The number of items of the last collection, answered at once: a reader that must not wait
// for the tools (the overview) takes the last count, and a refresh starts in the background
// when that count is older than the reader's interval. At most one refresh runs at a time.
class StartupCounter {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // `post` starts a refresh somewhere else than the caller (the runtime's blocking pool).
  explicit StartupCounter(Post post = core::post_blocking);

  // The last count (0 before there is one). When it is older than `max_age`, marked stale or
  // missing, and no refresh runs, `refresh` is posted; it is expected to `record` its count.
  std::uint32_t count(std::chrono::milliseconds max_age, std::function<void()> refresh, core::Instant now);
  void record(std::size_t count, core::Instant at);
  // After a change the count may be wrong: the next reader starts a refresh, still answering
  // the old count meanwhile.
  void mark_stale();

 private:
  Post post_;
  std::mutex mutex_;
  std::uint32_t count_ = 0;
  std::optional<core::Instant> counted_at_;
  bool refreshing_ = false;
};

// The counter every collection records into.
StartupCounter& startup_counter();

// The process-wide counter's answer, refreshed by a background collection when older than
// `max_age`.
std::uint32_t startup_item_count_without_waiting(const IconLookup& icon_for_command_line,
                                                 std::chrono::milliseconds max_age);

// The first item named `name` (ASCII letter case ignored) with exactly this origin.
std::optional<StartupItem> find_startup_item(const std::vector<StartupItem>& items, std::string_view name,
                                             std::string_view origin);

inline constexpr std::string_view kStartupNamesUnread =
    "Os nomes das entradas de inicialização não puderam ser lidos com exatidão; nada foi alterado.";

// Writes the StartupApproved value of the Run entry named `name` (exactly, or the one entry
// whose name equals it without letter case) in the hive of `origin`, under that entry's own
// name, then answers the entry as a fresh collection shows it. Nothing is written when the
// Run key's names cannot be read exactly or no entry has that name (the key's default value
// included), and a write that the fresh list does not show taken is answered as a failure. A
// name holding U+FFFD was read from output that did not decode, so it is refused.
core::Result<StartupItem> toggle_startup_item(
    const std::string& name, const std::string& origin, bool enabled, const IconLookup& icon_for_command_line,
    const std::function<core::Result<std::uint64_t>()>& file_time_now = system_file_time);

}  // namespace ondra::services
