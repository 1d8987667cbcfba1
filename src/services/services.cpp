/*
 * Lists the Windows services through a PowerShell script and starts or stops one through sc.exe. A
 * collection runs the script on the pool for blocking work, read_services_output turns its lines
 * into records, and finish_services_list adds icons, classification, order and counts.
 * collect_services goes through one process-wide cache and reports a failure as an empty summary
 * with its reason, so its callers always get a summary. set_windows_service_state runs the action,
 * clears that cache and only then collects again, so that its answer comes from a list read after
 * the change.
 */
#include "services/services.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <thread>

#include "core/code_pages.hpp"
#include "core/list_cache.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/tool_output.hpp"
#include "platform/text_case.hpp"
#include "services/suspicion.hpp"

namespace ondra::services {

using namespace std::chrono_literals;

namespace {

constexpr auto kQueryPoll = 80ms;
constexpr std::string_view kServicesInterrupted = "A coleta de serviços foi interrompida";
constexpr auto kCacheLifetime = 15s;
// Counted in Unicode code points, not in bytes.
constexpr std::size_t kMaxServiceNameChars = 256;

// Every field goes through Field: "%" becomes "%25", "|" "%7C", a carriage return "%0D" and a
// line feed "%0A", so no text of a service (a display name holding a line break, a path
// holding a bar) can shift the fields after it or begin a line of its own; the reader turns
// them back (unescape_service_field).
constexpr std::string_view kScript = R"ps(
$ErrorActionPreference = 'Stop'
$utf8 = [System.Text.UTF8Encoding]::new($false)
$OutputEncoding = $utf8
[Console]::OutputEncoding = $utf8
function Field([object]$value) {
  ([string]$value).Replace('%', '%25').Replace('|', '%7C').Replace("`r", '%0D').Replace("`n", '%0A')
}
Get-CimInstance Win32_Service -ErrorAction Stop | Sort-Object -Property Name | ForEach-Object {
  $path = [string]$_.PathName
  $lower = $path.ToLowerInvariant()
  $company = ''
  if (-not ($lower -like '*\windows\system32\*') -and -not ($lower -like '*\windows\syswow64\*')) {
    $exe = $path.Trim()
    if ($exe.StartsWith('"')) {
      $end = $exe.IndexOf('"', 1)
      if ($end -ge 2) { $exe = $exe.Substring(1, $end - 1) }
    } else {
      $exe = ($exe -split '\s+', 2)[0]
    }
    if ($exe) {
      try {
        $info = [System.Diagnostics.FileVersionInfo]::GetVersionInfo($exe)
        if ($info.CompanyName) { $company = [string]$info.CompanyName }
      } catch {}
    }
  }
  '{0}|{1}|{2}|{3}|{4}|{5}|{6}|{7}' -f (Field $_.Name), (Field $_.DisplayName), (Field $_.State), (Field $_.StartMode), (Field $_.ProcessId), (Field $_.StartName), (Field ($company -replace '\s+', ' ').Trim()), (Field $path)
}
)ps";

// Pairs a word printed by the script with the text and the code shown for it.
struct LabelRow {
  std::string_view word;
  ServiceLabel label;
};

// state_rank and the counts in finish_services_list test these codes as plain numbers, so a code
// changed here must change there as well.
constexpr LabelRow kStates[] = {
    {"Running", {"Em execução", 4}},    {"Stopped", {"Parado", 1}},      {"Paused", {"Pausado", 7}},
    {"StartPending", {"Iniciando", 2}}, {"StopPending", {"Parando", 3}}, {"ContinuePending", {"Retomando", 5}},
    {"PausePending", {"Pausando", 6}},
};

constexpr LabelRow kStartModes[] = {
    {"Boot", {"Boot", 0}},     {"System", {"Sistema", 1}},      {"Auto", {"Automático", 2}},
    {"Manual", {"Manual", 3}}, {"Disabled", {"Desativado", 4}},
};

// The word is compared without the spaces around it but with its letter case, so "running" matches
// no row and gets `otherwise`.
template <std::size_t N>
ServiceLabel label_of(const LabelRow (&rows)[N], std::string_view word, ServiceLabel otherwise) {
  const auto trimmed = core::trim(word);
  for (const auto& row : rows)
    if (row.word == trimmed) return row.label;
  return otherwise;
}

std::optional<std::string> non_blank(std::string_view text) {
  const auto trimmed = core::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Gives nothing for zero, which Windows reports for a service that has no process, and for a
// number over 32 bits. The whole field must be digits: "12a" stops at the letter and is refused.
// The plus sign is removed by hand because from_chars does not accept one.
std::optional<std::uint32_t> process_id_of(std::string_view field) {
  auto text = core::trim(field);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value == 0) return std::nullopt;
  return value;
}

// Empty fields are kept so that each later one holds its place: "a||b" gives three fields. Even an
// empty line gives one. The views point into `line`, which must outlive them.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const auto bar = line.find('|', start);
    fields.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) return fields;
    start = bar + 1;
  }
}

// The order of the list: running first, then the services changing state, then paused, stopped and
// last the unknown states.
int state_rank(std::uint32_t code) {
  switch (code) {
    case 4:
      return 0;
    case 2:
    case 3:
    case 5:
    case 6:
      return 1;
    case 7:
      return 2;
    case 1:
      return 3;
    default:
      return 4;
  }
}

void sort_services(std::vector<ServiceInfo>& services) {
  struct Keyed {
    int rank;
    std::string name;
    ServiceInfo* service;
  };
  // The lower-case names are made once per service, not at each comparison. The keys point into
  // `services`, which stays untouched until the sorting is over; moving its elements earlier would
  // leave the pointers at emptied records.
  std::vector<Keyed> keyed;
  keyed.reserve(services.size());
  for (auto& service : services)
    keyed.push_back({state_rank(service.state_code), platform::lower_case_full(service.display_name), &service});
  // Being stable, the sort leaves services of equal rank and name in the order they came in.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.name < b.name;  // std::string compares bytes as unsigned: UTF-8 order
  });
  std::vector<ServiceInfo> sorted;
  sorted.reserve(services.size());
  for (auto& entry : keyed) sorted.push_back(std::move(*entry.service));
  services = std::move(sorted);
}

// The query ends by its 20-second deadline; icons and classification follow on the caller.
constexpr auto kJoinBound = 60s;

// The cache is made on first use, which the language makes safe between threads, and every
// function here that reads, fills or clears it shares this one.
core::ListCache<ServicesSummary>& cache() {
  static core::ListCache<ServicesSummary> slot(kCacheLifetime, kJoinBound);
  return slot;
}

// One collection: the query on the pool for blocking work, the rest on the calling thread.
ServicesSummary collect_now(const IconLookup& icon_for_command_line) {
  auto queried = core::run_blocking([] { return query_services_powershell(); });
  // Two failures are nested here. The outer one means the blocking call gave no result and gets a
  // fixed text; the inner one is the query's own and brings its reason.
  if (!queried) return unavailable_services(std::string(kServicesInterrupted), core::now_unix_ms());
  if (!*queried) return unavailable_services(queried->error(), core::now_unix_ms());
  auto summary = finish_services_list(std::move(queried->value().services), user_writable_folders(),
                                      icon_for_command_line, core::now_unix_ms());
  // Set after finish_services_list, which builds a new summary. A partial list thus keeps its
  // services and carries the reason beside them.
  summary.unavailable_reason = std::move(queried->value().partial_reason);
  return summary;
}

// The service of that name in the summary (service names compare without letter case).
const ServiceInfo* find_service(const ServicesSummary& summary, std::string_view name) {
  // The pointer given back leads into the summary's own list, so it must not be used once that
  // summary is replaced.
  const std::string lower = core::to_lower_ascii(name);
  for (const auto& service : summary.services)
    if (core::to_lower_ascii(service.name) == lower) return &service;
  return nullptr;
}

const std::string kNoExitCode = "o processo terminou sem código de saída";

// The first line of PowerShell's error stream that says something, CLIXML read as its
// messages; empty when it holds none (progress records only, or blank lines). An error raised
// before the script sets UTF-8 comes in the console's code page.
std::string first_error_line(std::string_view stderr_bytes) {
  const std::string text = core::powershell_error_text(core::tool_output_text(stderr_bytes));
  for (std::size_t start = 0; start < text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    const auto line = core::trim(std::string_view(text).substr(start, end - start));
    if (!line.empty()) return std::string(line);
    start = end + 1;
  }
  return {};
}

}  // namespace

// An unknown state gets code 0, which no row of kStates uses: it enters none of the three state
// counts and sorts last.
ServiceLabel service_state_label(std::string_view word) { return label_of(kStates, word, {"Estado desconhecido", 0}); }

// The unknown mode is 255 because 0 already means Boot.
ServiceLabel service_start_mode_label(std::string_view word) {
  return label_of(kStartModes, word, {"Desconhecido", 255});
}

// Reads once from left to right and never looks again at what it wrote, so "%257C" comes back as
// the text "%7C" and not as a bar.
std::string unescape_service_field(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Two characters must follow the percent sign. A sign nearer the end, or one before any other
    // code, stays as it is.
    if (field[i] == '%' && i + 2 < field.size()) {
      const std::string code = core::to_lower_ascii(field.substr(i + 1, 2));
      const char* plain = code == "25" ? "%" : code == "7c" ? "|" : code == "0d" ? "\r" : code == "0a" ? "\n" : nullptr;
      if (plain) {
        text += plain;
        i += 2;
        continue;
      }
    }
    text += field[i];
  }
  return text;
}

std::optional<ServiceInfo> parse_service_line(std::string_view line) {
  std::vector<std::string> fields;
  // The line is split before the fields are turned back. The other way round, a bar restored
  // inside a display name would count as a separator and shift the fields after it.
  for (const auto field : split_fields(line)) fields.push_back(unescape_service_field(field));
  // The fields up to the process id are required; account, publisher and path may be absent.
  if (fields.size() < 5) return std::nullopt;
  auto name = non_blank(fields[0]);
  if (!name) return std::nullopt;
  ServiceInfo service;
  service.name = std::move(*name);
  // A blank display name falls back to the service name, which is why the name is stored first.
  service.display_name = non_blank(fields[1]).value_or(service.name);
  const auto state = service_state_label(fields[2]);
  service.state = state.text;
  service.state_code = state.code;
  const auto mode = service_start_mode_label(fields[3]);
  service.start_type = mode.text;
  service.start_type_code = mode.code;
  service.process_id = process_id_of(fields[4]);
  if (fields.size() > 5) service.start_name = non_blank(fields[5]);
  if (fields.size() > 6) service.publisher = non_blank(fields[6]);
  if (fields.size() > 7) service.executable_path = non_blank(fields[7]);
  // A first answer drawn from the account alone; finish_services_list replaces it with that of the
  // classification.
  service.is_user_service = is_user_account(service.start_name);
  return service;
}

std::string_view services_script() { return kScript; }

core::Result<ServicesRead> query_services_powershell(std::chrono::milliseconds deadline) {
  auto run = core::run_hidden_with_deadline(
      core::hidden_command("powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", std::string(kScript)}),
      deadline, kQueryPoll, core::kListOutputCap);
  // Only a PowerShell that could not be started fails here. A timeout or a bad exit is judged in
  // read_services_output.
  if (!run) return core::fail("Não foi possível iniciar o PowerShell: " + run.error());
  return read_services_output(*run);
}

// Needs no process of its own, since it works only from the finished run. The timeout and the
// missing exit code are tested first, so in those cases no line is read, whatever was printed.
core::Result<ServicesRead> read_services_output(const core::ChildOutput& run) {
  if (run.timed_out) return core::fail("O Windows demorou demais para responder sobre os serviços");
  if (!run.exit_code) return core::fail("Falha ao ler a lista de serviços: " + kNoExitCode);
  // An answer cut at its cap ends inside a line: that line is not read, so no service shows a
  // process id or a path cut short.
  const std::string_view kept = run.output_cut ? core::whole_lines(run.stdout_bytes) : run.stdout_bytes;
  // The script sets its output to UTF-8, so the standard output is decoded as that, unlike the
  // error stream.
  const std::string out = core::utf8_lossy(kept);
  ServicesRead read;
  for (std::size_t start = 0; start < out.size();) {
    const auto end = std::min(out.find('\n', start), out.size());
    std::string_view line(out.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line that is no record, such as a blank one, is passed over without failing the list.
    if (auto record = parse_service_line(line)) read.services.push_back(std::move(*record));
    start = end + 1;
  }
  // PowerShell stops at its first error ($ErrorActionPreference 'Stop'), after the lines it
  // printed: what it says is the failure, or why the list holds only part of the services.
  const std::string complaint = first_error_line(run.stderr_bytes);
  // A message on the error stream counts as a failure even when the exit code is 0.
  const bool failed = *run.exit_code != 0 || !complaint.empty();
  if (!read.services.empty()) {
    // Services already read are kept after a failure. The failure's own words come before the
    // notice of a cut answer, so when both happened only the failure is told.
    if (failed) {
      read.partial_reason =
          "A lista de serviços está incompleta: " +
          (complaint.empty() ? "o PowerShell terminou com o código " + std::to_string(*run.exit_code) : complaint);
    } else if (run.output_cut) {
      read.partial_reason = std::string(kServicesCut);
    }
    return read;
  }
  if (run.output_cut) return core::fail(std::string(kServicesCut));
  // A run that ended well but printed no service is still a failure, so an empty list is never
  // given as a good answer.
  if (*run.exit_code == 0 && complaint.empty())
    return core::fail("O Windows não retornou detalhes de serviços (WMI indisponível)");
  return core::fail("Falha ao ler os serviços do Windows: " +
                    (complaint.empty() ? std::string("código de saída desconhecido") : complaint));
}

ServicesSummary finish_services_list(std::vector<ServiceInfo> records, const std::vector<std::string>& folders,
                                     const IconLookup& icon_for_command_line, std::uint64_t now_unix_ms) {
  for (auto& service : records) {
    // The lookup may be an empty function, which cannot be called; the services then simply have
    // no icon.
    if (service.executable_path && icon_for_command_line)
      service.icon = icon_for_command_line(*service.executable_path);
    // The facts not known yet start as nullopt and are filled below only where the record has
    // them, so a missing publisher stays apart from an empty text.
    ServiceFacts facts{service.name, std::nullopt, std::nullopt, service.start_type_code, std::nullopt};
    if (service.executable_path) facts.image_path = *service.executable_path;
    if (service.start_name) facts.account = *service.start_name;
    if (service.publisher) facts.publisher = *service.publisher;
    auto classification = classify_service(facts, folders);
    service.suspicion_reasons = std::move(classification.reasons);
    service.category = std::move(classification.category);
    service.is_user_service = classification.is_user_service;
  }
  sort_services(records);
  ServicesSummary summary;
  // Each comparison adds 1 or 0. Services changing state are in none of these three counts, so
  // their sum can be less than the total.
  for (const auto& service : records) {
    summary.running_count += service.state_code == 4;
    summary.stopped_count += service.state_code == 1;
    summary.paused_count += service.state_code == 7;
  }
  // The size must be taken before the records are moved into the summary on the next line.
  summary.total_count = static_cast<std::uint32_t>(records.size());
  summary.services = std::move(records);
  summary.collected_at_unix_ms = now_unix_ms;
  return summary;
}

// The list is empty and the counts stay at their defaults, so the reason is what tells this
// summary from a real one.
ServicesSummary unavailable_services(std::string reason, std::uint64_t now_unix_ms) {
  ServicesSummary summary;
  summary.unavailable_reason = std::move(reason);
  summary.collected_at_unix_ms = now_unix_ms;
  return summary;
}

std::optional<ServicesSummary> services_cache_get(core::Instant now) { return cache().fresh(now); }

// The generation is read at the moment of the call, and whether the cache took the summary is not
// reported to the caller.
void services_cache_put(const ServicesSummary& summary, core::Instant stored_at) {
  (void)cache().store(summary, stored_at, cache().generation());
}

void services_cache_clear() { cache().clear(); }

std::size_t services_cache_joined() { return cache().joined(); }

ServicesSummary collect_services(bool force_refresh, const IconLookup& icon_for_command_line) {
  auto summary = cache().get(force_refresh, [&] { return collect_now(icon_for_command_line); });
  if (summary) return std::move(*summary);
  // Reached when the cache gives no summary; the caller then receives an empty one with this
  // reason.
  return unavailable_services(std::string(kServicesInterrupted), core::now_unix_ms());
}

core::Status run_service_action(const std::string& name, const std::string& action,
                                std::chrono::milliseconds deadline) {
  auto run = core::run_hidden_with_deadline(core::hidden_command("sc.exe", {action, name}), deadline, kQueryPoll,
                                            core::kMessageOutputCap);
  if (!run) return core::fail("Não foi possível executar o sc.exe: " + run.error());
  if (run->timed_out) return core::fail("O Windows demorou demais para responder ao sc.exe");
  // The exit code is optional, and a missing one does not equal 0, so a process that ended without
  // a code goes on to the failure below.
  if (run->exit_code == 0) return core::ok_status();
  // sc.exe explains itself in the console's code page ("já está em execução" on a Brazilian
  // Windows), not in UTF-8.
  std::string detail(core::trim(core::tool_output_text(run->stdout_bytes)));
  // sc.exe normally prints its errors on standard output, so that is read first and the error
  // stream only when it is blank. With both blank the exit code becomes the detail.
  if (detail.empty()) detail = core::trim(core::tool_output_text(run->stderr_bytes));
  if (detail.empty()) {
    detail = run->exit_code ? "código de saída " + std::to_string(*run->exit_code) : kNoExitCode;
  }
  return core::fail("O Windows recusou a operação: " + detail);
}

core::Result<ServicesSummary> set_windows_service_state(std::string_view name, std::string_view action,
                                                        const IconLookup& icon_for_command_line,
                                                        const ServiceSettle& settle) {
  const std::string trimmed(core::trim(name));
  if (trimmed.empty()) return core::fail("Serviço não informado");
  if (action != "start" && action != "stop") return core::fail("Ação de serviço desconhecida");
  // The length is measured after decoding: "ção" counts as 3 characters, though it takes 5 bytes
  // in UTF-8.
  if (trimmed.find('"') != std::string::npos || core::utf8_to_utf32(trimmed).size() > kMaxServiceNameChars)
    return core::fail("Nome de serviço inválido");
  auto done = core::run_blocking([&] { return run_service_action(trimmed, std::string(action)); });
  // As in collect_now, the first test is for a blocking call without a result and the next for the
  // refusal sc.exe gave.
  if (!done) return core::fail("Falha ao executar a ação de serviço");
  if (!*done) return core::fail(done->error());
  // The list read from now on is the one after the change; one begun before it is not kept.
  services_cache_clear();
  auto summary = collect_services(true, icon_for_command_line);
  // sc.exe answers once the service manager took the control, often at STOP_PENDING or
  // START_PENDING: the list is read again until the service has left that state or the bound
  // has passed, and then it shows the state as it is ("Parando"), not the one asked for.
  const std::uint32_t pending = action == "stop" ? kStopPendingCode : kStartPendingCode;
  // The time starts after the first collection, so a slow first list does not use it up. The clock
  // is monotonic, so setting the system time does not stretch or shorten the wait.
  const auto until = core::monotonic_now() + settle.bound;
  for (;;) {
    const ServiceInfo* service = find_service(summary, trimmed);
    // A service no longer in the list also ends the wait. The bound is tested only between
    // collections, so a collection begun just before it still runs to its end, and a bound of zero
    // returns the first list.
    if (!service || service->state_code != pending || core::monotonic_now() >= until) return summary;
    core::wait_releasing_worker([&] { std::this_thread::sleep_for(settle.poll); });
    // The refresh is forced because a cached list up to 15 seconds old would repeat the same
    // state. It replaces the summary that `service` points into, hence the new search at the top
    // of each round.
    summary = collect_services(true, icon_for_command_line);
  }
}

}  // namespace ondra::services
