#include "services/startup_inventory.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/code_pages.hpp"
#include "core/files.hpp"
#include "core/list_cache.hpp"
#include "core/os/private_folder.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "platform/event_log_xml.hpp"
#include "platform/text_case.hpp"

namespace ondra::services {

using namespace std::chrono_literals;

namespace {

constexpr auto kCacheLifetime = 10s;
// A name read with a character that did not decode is not the name in the registry.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

constexpr std::string_view kValueTypes[] = {"REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_MULTI_SZ", "REG_DWORD"};

constexpr std::string_view kMachineRunKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kMachineStartupApprovedKey =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

constexpr std::string_view kBootEventLog = "Microsoft-Windows-Diagnostics-Performance/Operational";
constexpr std::string_view kBootEventQuery =
    "*[System[(EventID=101 or EventID=102 or EventID=103 or EventID=107 or EventID=108)]]";

// Each line without its line feed and a carriage return before it.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The program an event names (the file name of its Name data, lower-cased) and its TotalTime;
// a later readable one of either replaces an earlier one.
std::optional<BootRecord> read_boot_event(const platform::RenderedEvent& event) {
  std::optional<std::string> file_name;
  std::optional<std::uint64_t> total_ms;
  for (const auto& data : event.data()) {
    if (data.name == "Name") {
      const std::string_view value = data.text;
      const auto slash = value.find_last_of("\\/");
      const auto last = slash == std::string_view::npos ? value : value.substr(slash + 1);
      if (!last.empty()) file_name = platform::lower_case_full(last);
    } else if (data.name == "TotalTime") {
      if (auto time = unsigned_decimal(data.text)) total_ms = time;
    }
  }
  if (!file_name || !total_ms) return std::nullopt;
  return BootRecord{std::move(*file_name), *total_ms};
}

StartupItem make_startup_item(std::string name, std::string command, std::string_view origin,
                              const ApprovalMap& approvals, const BootTimes& boot_times,
                              const IconLookup& icon_for_command_line) {
  StartupItem item;
  item.name = std::move(name);
  item.command = std::move(command);
  item.origin = std::string(origin);
  const auto approval = approvals.find(platform::lower_case_full(item.name));
  item.enabled = approval == approvals.end() || approval->second;
  auto impact = rate_startup_impact(item.name, item.command, boot_times);
  item.impact = std::move(impact.impact);
  item.startup_time_ms = impact.startup_time_ms;
  if (icon_for_command_line) item.icon = icon_for_command_line(item.command);
  if (is_own_startup_entry(item.name)) {
    item.can_change = false;
    item.unavailable_reason = std::string(kOwnEntryReason);
  }
  return item;
}

std::optional<StartupItem> build_startup_item(std::string_view line, std::string_view origin,
                                              const ApprovalMap& approvals, const BootTimes& boot_times,
                                              const IconLookup& icon_for_command_line) {
  auto value = split_reg_value_line(line);
  if (!value) return std::nullopt;
  return make_startup_item(std::move(value->name), std::move(value->data), origin, approvals, boot_times,
                           icon_for_command_line);
}

// A tool's run before `deadline`, or why it could not be started. A tool that could not be
// started is remembered as absent on `search_path`.
core::Result<core::ChildOutput> tool_run(const std::string& program, std::vector<std::string> args,
                                         core::Instant deadline, const std::string& search_path) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - core::monotonic_now());
  if (left <= 0ms) {
    core::ChildOutput cut_off;
    cut_off.timed_out = true;
    return cut_off;
  }
  return absent_startup_tools().run(
      core::hidden_command(program, std::move(args)), search_path, [left](const core::HiddenCommand& command) {
        return core::run_hidden_with_deadline(command, left, kStartupToolPoll, core::kListOutputCap);
      });
}

bool answered(const core::Result<core::ChildOutput>& run) { return run.ok() && !run->timed_out && run->succeeded(); }

// reg.exe's answer when the key does not exist, in the languages seen (Windows in English and
// Portuguese, Wine): a key that is not there has no entries, which is no failure.
bool says_key_missing(std::string_view stderr_bytes) {
  const std::string text = core::to_lower_ascii(core::tool_output_text(stderr_bytes));
  for (const std::string_view words :
       {"unable to find the specified registry key", "não conseguiu localizar a chave", "não pôde localizar a chave"})
    if (text.find(words) != std::string::npos) return true;
  return false;
}

}  // namespace

ExportedKey export_registry_key(std::string_view key, core::Instant deadline, const std::string& search_path) {
  ExportedKey exported;
  const std::string name(key);
  const auto failed = [&](std::string reason) {
    exported.failure = std::move(reason);
    return exported;
  };
  if (auto miss = absent_startup_tools().recent_miss("reg.exe", search_path, core::monotonic_now())) {
    exported.not_started = *miss;
    return failed("Não foi possível executar o reg.exe: " + *miss);
  }
  const auto data_folder = core::app_data_dir();
  if (auto made = core::create_folders(data_folder); !made)
    return failed("A pasta de dados não pôde ser criada para ler " + name + ": " + made.error());
  // reg.exe writes its file with overwrite on: into a folder made fresh for this export alone,
  // which nobody else can write into or plant a link in, never at a name known beforehand.
  auto folder = core::os::create_private_folder(data_folder, "reg-export-");
  if (!folder) return failed("Não foi possível criar a pasta privada da exportação de " + name + ": " + folder.error());
  const auto file = *folder / "export.reg";
  auto run = tool_run("reg.exe", {"export", name, core::path_to_utf8(file), "/y"}, deadline, search_path);
  if (!run) {
    exported.not_started = run.error();
    exported.failure = "Não foi possível executar o reg.exe: " + run.error();
  } else if (run->timed_out) {
    exported.failure = "O reg.exe não exportou " + name + " a tempo";
  } else if (!run->succeeded()) {
    if (run->exit_code && says_key_missing(run->stderr_bytes)) {
      exported.values.emplace();
    } else {
      const std::string code = run->exit_code ? std::to_string(*run->exit_code) : "desconhecido";
      exported.failure = "O reg.exe não exportou " + name + ": " +
                         core::child_error_text(run->stderr_bytes, "código de saída " + code);
    }
  } else if (auto bytes = core::read_data_file(file); !bytes) {
    exported.failure = "A exportação de " + name + " não pôde ser lida: " + bytes.error();
  } else if (auto values = parse_reg_export(reg_export_text(*bytes))) {
    exported.values = std::move(values);
  } else {
    exported.failure = "A exportação de " + name + " não é um arquivo do registro inteiro";
  }
  core::os::remove_private_folder(*folder, file);  // also what a failed or cut-off export left
  return exported;
}

namespace {

enum ToolRun : std::size_t { machine_approved, user_approved, boot_events, user_run, machine_run, tool_runs };

// What the five runs of a collection read: the four keys' values, exported, and the boot
// events as wevtutil.exe printed them.
struct InventoryReads {
  std::array<ExportedKey, tool_runs> keys;
  std::optional<std::string> boot_events;
};

// The five tool runs of a collection at the same time, each cut off when the shared budget
// ends, so one hung tool costs its part of the list and never the others' time. Every run is
// bounded, so joining them is too.
InventoryReads run_inventory_tools(std::chrono::milliseconds budget) {
  const core::Instant deadline = core::monotonic_now() + budget;
  const std::array<std::string_view, tool_runs> keys = {
      kMachineStartupApprovedKey, kUserStartupApprovedKey, {}, kUserRunKey, kMachineRunKey};
  InventoryReads reads;
  const std::string search_path = core::current_search_path();
  const core::Instant now = core::monotonic_now();
  {
    std::vector<std::jthread> runs;
    runs.reserve(tool_runs);
    for (std::size_t i = 0; i < tool_runs; ++i) {
      const std::string program = i == boot_events ? "wevtutil.exe" : "reg.exe";
      if (auto miss = absent_startup_tools().recent_miss(program, search_path, now)) {
        reads.keys[i].failure = "Não foi possível executar o " + program + ": " + *miss;
        continue;
      }
      auto run = [&reads, &keys, &search_path, deadline, i] {
        try {
          if (i != boot_events) {
            reads.keys[i] = export_registry_key(keys[i], deadline, search_path);
            return;
          }
          auto events = tool_run("wevtutil.exe",
                                 {"qe", std::string(kBootEventLog), "/q:" + std::string(kBootEventQuery), "/c:50",
                                  "/rd:true", "/f:RenderedXml"},
                                 deadline, search_path);
          // wevtutil.exe writes in the console's code page, so a name such as "Atualização"
          // reads right.
          if (answered(events)) reads.boot_events = core::tool_output_text(whole_boot_events(*events));
        } catch (...) {
          // A run that could not be made contributes nothing, like one that failed.
          if (i != boot_events) reads.keys[i].failure = "A exportação de " + std::string(keys[i]) + " falhou";
        }
      };
      try {
        runs.emplace_back(run);
      } catch (const std::system_error&) {
        // No thread to be had: this run waits its turn here instead.
        run();
      }
    }
  }
  return reads;
}

void append_run_entries(std::vector<StartupItem>& items, const std::vector<ExportedValue>& values,
                        std::string_view origin, const ApprovalMap& approvals, const BootTimes& boot_times,
                        const IconLookup& icons) {
  for (auto& item : run_entries_from_export(values, origin, approvals, boot_times, icons))
    items.push_back(std::move(item));
}

// A collection ends within its tools' budget; the icons follow on the collecting thread.
constexpr auto kJoinBound = 60s;

using StartupListing = core::Result<std::vector<StartupItem>>;

core::ListCache<StartupListing>& cache() {
  static core::ListCache<StartupListing> slot(kCacheLifetime, kJoinBound);
  return slot;
}

StartupListing collect_now(const IconLookup& icon_for_command_line, std::chrono::milliseconds tool_budget) {
  const auto reads = run_inventory_tools(tool_budget);
  // The entries are the Run keys' values: a key that could not be read is no empty key. (The
  // switches and the boot times only add to an entry, and read as the defaults without them.)
  for (const ToolRun run : {user_run, machine_run}) {
    if (reads.keys[run].values) continue;
    return core::fail(reads.keys[run].failure.value_or("A exportação da chave de inicialização falhou"));
  }
  const auto approvals_of = [&](ToolRun run) {
    return reads.keys[run].values ? approvals_from_export(*reads.keys[run].values) : ApprovalMap{};
  };
  const ApprovalMap machine_approvals = approvals_of(machine_approved);
  const ApprovalMap user_approvals = approvals_of(user_approved);
  const BootTimes boot_times = reads.boot_events ? parse_boot_events(*reads.boot_events) : BootTimes{};
  std::vector<StartupItem> items;
  append_run_entries(items, *reads.keys[user_run].values, kUserRunOrigin, user_approvals, boot_times,
                     icon_for_command_line);
  append_run_entries(items, *reads.keys[machine_run].values, kMachineRunOrigin, machine_approvals, boot_times,
                     icon_for_command_line);
  return items;
}

std::string_view run_key_of(std::string_view origin) { return origin == kUserRunOrigin ? kUserRunKey : kMachineRunKey; }

std::string_view approved_key_of(std::string_view origin) {
  return origin == kUserRunOrigin ? kUserStartupApprovedKey : kMachineStartupApprovedKey;
}

}  // namespace

std::optional<RegValueLine> split_reg_value_line(std::string_view line) {
  // reg.exe parts the columns with four spaces: the type word is the one that stands between
  // two separators (or ends the line), so a name or a data holding a type word stays whole.
  constexpr std::string_view kSeparator = "    ";
  for (std::size_t from = 0;;) {
    std::optional<std::pair<std::size_t, std::string_view>> first;
    for (const auto type : kValueTypes) {
      for (std::size_t at = line.find(type, from); at != std::string_view::npos; at = line.find(type, at + 1)) {
        const bool before =
            at >= kSeparator.size() && line.substr(at - kSeparator.size(), kSeparator.size()) == kSeparator;
        const auto rest = line.substr(at + type.size());
        const bool after = rest.empty() || rest == "\r" || rest.starts_with(kSeparator);
        if (before && after) {
          if (!first || at < first->first) first = std::pair{at, type};
          break;
        }
      }
    }
    if (!first) return std::nullopt;
    const auto [at, type] = *first;
    const auto name = core::trim(line.substr(0, at));
    if (!name.empty())
      return RegValueLine{std::string(name), std::string(type), std::string(core::trim(line.substr(at + type.size())))};
    from = at + 1;
  }
}

ApprovalMap parse_startup_approved(std::string_view output) {
  ApprovalMap approvals;
  for (const auto line : lines_of(output)) {
    if (auto value = split_reg_value_line(line))
      approvals[platform::lower_case_full(value->name)] = startup_data_enabled(value->data);
  }
  return approvals;
}

ApprovalMap approvals_from_export(const std::vector<ExportedValue>& values) {
  ApprovalMap approvals;
  for (const auto& value : values) approvals[platform::lower_case_full(value.name)] = startup_data_enabled(value.data);
  return approvals;
}

std::string_view whole_boot_events(const core::ChildOutput& run) {
  if (!run.output_cut) return run.stdout_bytes;
  constexpr std::string_view kEventEnd = "</Event>";
  const auto last = run.stdout_bytes.rfind(kEventEnd);
  if (last == std::string::npos) return {};
  return std::string_view(run.stdout_bytes).substr(0, last + kEventEnd.size());
}

BootTimes parse_boot_events(std::string_view output) {
  BootTimes records;
  for (const auto& event : platform::read_rendered_events(output)) {
    auto record = read_boot_event(event);
    if (record && std::none_of(records.begin(), records.end(),
                               [&](const BootRecord& known) { return known.file_name == record->file_name; }))
      records.push_back(std::move(*record));
  }
  return records;
}

std::string_view impact_for_time(std::optional<std::uint64_t> time_ms) {
  if (!time_ms) return "Não medido";
  if (*time_ms < 300) return "Baixo impacto";
  if (*time_ms < 1000) return "Médio impacto";
  return "Alto impacto";
}

StartupImpact rate_startup_impact(std::string_view name, std::string_view command, const BootTimes& boot_times) {
  const std::string lower_name = platform::lower_case_full(name);
  const std::string lower_command = platform::lower_case_full(command);
  for (const auto& record : boot_times) {
    if (lower_name.find(record.file_name) != std::string::npos ||
        lower_command.find(record.file_name) != std::string::npos)
      return StartupImpact{std::string(impact_for_time(record.total_ms)), record.total_ms};
  }
  return StartupImpact{std::string(impact_for_time(std::nullopt)), std::nullopt};
}

bool is_own_startup_entry(std::string_view name) { return core::to_lower_ascii(name) == "ondra"; }

std::vector<StartupItem> parse_run_entries(std::string_view output, std::string_view origin,
                                           const ApprovalMap& approvals, const BootTimes& boot_times,
                                           const IconLookup& icon_for_command_line) {
  std::vector<StartupItem> items;
  for (const auto line : lines_of(output)) {
    if (auto item = build_startup_item(line, origin, approvals, boot_times, icon_for_command_line))
      items.push_back(std::move(*item));
  }
  return items;
}

std::vector<StartupItem> run_entries_from_export(const std::vector<ExportedValue>& values, std::string_view origin,
                                                 const ApprovalMap& approvals, const BootTimes& boot_times,
                                                 const IconLookup& icon_for_command_line) {
  std::vector<StartupItem> items;
  for (const auto& value : values)
    items.push_back(make_startup_item(value.name, value.data, origin, approvals, boot_times, icon_for_command_line));
  return items;
}

std::optional<std::vector<StartupItem>> startup_cache_get(core::Instant now) {
  auto cached = cache().fresh(now);
  if (!cached || !*cached) return std::nullopt;
  return std::move(cached->value());
}

std::uint64_t startup_cache_generation() { return cache().generation(); }

void startup_cache_put(const std::vector<StartupItem>& items, core::Instant stored_at, std::uint64_t generation) {
  (void)cache().store(StartupListing(items), stored_at, generation);
}

void startup_cache_clear() {
  cache().clear();
  absent_startup_tools().forget();
  // A change (the program's own entry added) may change the count too.
  startup_counter().mark_stale();
}

std::size_t startup_cache_joined() { return cache().joined(); }

core::AbsentTools& absent_startup_tools() {
  static core::AbsentTools tools;
  return tools;
}

core::Result<std::vector<StartupItem>> collect_startup_items(const IconLookup& icon_for_command_line,
                                                             std::chrono::milliseconds tool_budget) {
  auto items = cache().get(false, [&] { return collect_now(icon_for_command_line, tool_budget); });
  if (!items) return core::fail(std::string(kStartupListInterrupted));
  if (*items) startup_counter().record((*items)->size(), core::monotonic_now());
  return std::move(*items);
}

StartupCounter::StartupCounter(Post post) : post_(std::move(post)) {}

std::uint32_t StartupCounter::count(std::chrono::milliseconds max_age, std::function<void()> refresh,
                                    core::Instant now) {
  std::uint32_t answer = 0;
  {
    std::lock_guard lock(mutex_);
    answer = count_;
    // A clock that stands before the count cannot age it.
    const bool aged = !counted_at_ || (now >= *counted_at_ && now - *counted_at_ >= max_age);
    if (!aged || refreshing_) return answer;
    refreshing_ = true;
  }
  auto job = [this, refresh = std::move(refresh)] {
    try {
      refresh();
    } catch (...) {
      // The count stays as it was; the next call tries again.
    }
    std::lock_guard lock(mutex_);
    refreshing_ = false;
  };
  try {
    post_(std::move(job));
  } catch (...) {
    std::lock_guard lock(mutex_);
    refreshing_ = false;
  }
  return answer;
}

void StartupCounter::record(std::size_t count, core::Instant at) {
  std::lock_guard lock(mutex_);
  count_ = static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX));
  counted_at_ = at;
}

void StartupCounter::mark_stale() {
  std::lock_guard lock(mutex_);
  counted_at_.reset();
}

StartupCounter& startup_counter() {
  static StartupCounter counter;
  return counter;
}

std::uint32_t startup_item_count_without_waiting(const IconLookup& icon_for_command_line,
                                                 std::chrono::milliseconds max_age) {
  return startup_counter().count(
      max_age, [icon_for_command_line] { (void)collect_startup_items(icon_for_command_line); }, core::monotonic_now());
}

std::optional<StartupItem> find_startup_item(const std::vector<StartupItem>& items, std::string_view name,
                                             std::string_view origin) {
  const std::string lower_name = core::to_lower_ascii(name);
  for (const auto& item : items) {
    if (item.origin == origin && core::to_lower_ascii(item.name) == lower_name) return item;
  }
  return std::nullopt;
}

core::Result<StartupItem> toggle_startup_item(const std::string& name, const std::string& origin, bool enabled,
                                              const IconLookup& icon_for_command_line,
                                              const std::function<core::Result<std::uint64_t>()>& file_time_now) {
  if (is_own_startup_entry(name)) return core::fail(std::string(kOwnEntryReason));
  if (name.empty() || name.find('"') != std::string::npos || name.find(kReplacementCharacter) != std::string::npos)
    return core::fail("Nome de entrada inválido");
  if (origin != kUserRunOrigin && origin != kMachineRunOrigin) return core::fail("Origem de inicialização inválida");
  std::uint64_t stamp = 0;
  if (!enabled) {
    auto now = file_time_now();
    if (!now) return core::fail("Relógio do sistema inválido: " + now.error());
    stamp = *now;
  }
  // The name written is an existing entry's own, read exactly (an export, never the console's
  // code page): a name the pipe garbled, a trailing space lost or the key's default value
  // would otherwise be written as a new value while the real entry kept starting.
  const auto exported =
      export_registry_key(run_key_of(origin), core::monotonic_now() + kRegDeadline, core::current_search_path());
  if (exported.not_started) return core::fail("Não foi possível alterar a inicialização: " + *exported.not_started);
  if (!exported.values) {
    std::string why = exported.failure.value_or("");
    if (!why.empty() && !why.ends_with('.')) why += '.';
    return core::fail(std::string(kStartupNamesUnread) + (why.empty() ? "" : " " + why));
  }
  const auto entry = find_exported_entry(*exported.values, name);
  if (!entry) return core::fail("A entrada \"" + name + "\" não existe em " + origin + "; nada foi alterado.");
  auto run = run_startup_tool("reg.exe",
                              {"add", std::string(approved_key_of(origin)), "/v", entry->name, "/t", "REG_BINARY", "/d",
                               bytes_to_hex_upper(startup_approved_value(enabled, stamp)), "/f"},
                              kRegDeadline);
  if (!run) return core::fail("Não foi possível alterar a inicialização: " + run.error());
  if (!run->succeeded()) return core::fail(std::string(core::trim(core::tool_output_text(run->stderr_bytes))));
  startup_cache_clear();
  const auto items = collect_startup_items(icon_for_command_line);
  for (const auto& item : items ? *items : std::vector<StartupItem>{}) {
    if (item.origin != origin || item.name != entry->name) continue;
    // The entry as the fresh list reads it: a write that did not take is no success.
    if (item.enabled != enabled) return core::fail("O Windows não aplicou a alteração de \"" + entry->name + "\".");
    return item;
  }
  return core::fail("A alteração de \"" + entry->name +
                    "\" foi gravada, mas a lista de inicialização não pôde ser lida para confirmá-la.");
}

std::optional<ExportedValue> find_exported_entry(const std::vector<ExportedValue>& entries, std::string_view name) {
  for (const auto& entry : entries)
    if (entry.name == name) return entry;
  // Value names compare without letter case in the registry: the one entry that matches so.
  const std::string lower = platform::lower_case_full(name);
  std::optional<ExportedValue> found;
  for (const auto& entry : entries) {
    if (platform::lower_case_full(entry.name) != lower) continue;
    if (found) return std::nullopt;
    found = entry;
  }
  return found;
}

}  // namespace ondra::services
