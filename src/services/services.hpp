#pragma once
// The Windows services of the machine: one hidden PowerShell query through CIM, its output
// lines read into records, labelled, classified and ordered, kept for 15 seconds; and starting
// or stopping one service through sc.exe. A failed query is a summary with its reason, never an
// error.

#include <chrono>
#include <cstddef>
#include <cstdint>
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

struct ServiceInfo {
  std::string name;
  std::string display_name;
  std::string state;
  std::uint32_t state_code = 0;
  std::string start_type;
  std::uint32_t start_type_code = 255;
  std::optional<std::uint32_t> process_id;
  std::optional<std::string> executable_path;
  std::optional<std::string> icon;
  std::optional<std::string> start_name;
  bool is_user_service = false;
  std::string category = "unknown";
  std::optional<std::string> publisher;
  std::vector<std::string> suspicion_reasons;
};

struct ServicesSummary {
  std::vector<ServiceInfo> services;
  std::uint32_t running_count = 0;
  std::uint32_t stopped_count = 0;
  std::uint32_t paused_count = 0;
  std::uint32_t total_count = 0;
  std::optional<std::string> unavailable_reason;
  std::uint64_t collected_at_unix_ms = 0;
};

// Every key every time; an absent optional is written as null.
constexpr auto record_table(const ServiceInfo*) {
  using R = ServiceInfo;
  return core::record<R>("ServiceInfo", core::field("name", &R::name), core::field("displayName", &R::display_name),
                         core::field("state", &R::state), core::field("stateCode", &R::state_code),
                         core::field("startType", &R::start_type), core::field("startTypeCode", &R::start_type_code),
                         core::field("processId", &R::process_id), core::field("executablePath", &R::executable_path),
                         core::field("icon", &R::icon), core::field("startName", &R::start_name),
                         core::field("isUserService", &R::is_user_service), core::field("category", &R::category),
                         core::field("publisher", &R::publisher),
                         core::field("suspicionReasons", &R::suspicion_reasons));
}
constexpr auto record_table(const ServicesSummary*) {
  using R = ServicesSummary;
  return core::record<R>("ServicesSummary", core::field("services", &R::services),
                         core::field("runningCount", &R::running_count), core::field("stoppedCount", &R::stopped_count),
                         core::field("pausedCount", &R::paused_count), core::field("totalCount", &R::total_count),
                         core::field("unavailableReason", &R::unavailable_reason),
                         core::field("collectedAtUnixMs", &R::collected_at_unix_ms));
}
using core::to_json;

struct ServiceLabel {
  std::string_view text;
  std::uint32_t code;
};

// The Portuguese label and Windows status code of a CIM State word (exact, case included).
ServiceLabel service_state_label(std::string_view word);
// The same for a CIM StartMode word.
ServiceLabel service_start_mode_label(std::string_view word);

// One field of the script's line as the service holds it: "%25", "%7C", "%0D" and "%0A" turned
// back into "%", "|", a carriage return and a line feed (either letter case); any other text
// is kept as it is.
std::string unescape_service_field(std::string_view field);

// One "name|display|state|mode|pid|account|company|path" line, each field unescaped, or
// nothing.
std::optional<ServiceInfo> parse_service_line(std::string_view line);

// The PowerShell script that prints one such line per service, sorted by name, every field
// escaped so that it stays on its line and in its place.
std::string_view services_script();

// What a query read: the services of its whole lines, and why they are only part of the list
// when they are (the answer was cut at its cap, or PowerShell stopped at an error after some
// lines). The summary carries that reason as its `unavailableReason` beside the services.
struct ServicesRead {
  std::vector<ServiceInfo> services;
  std::optional<std::string> partial_reason;
};

inline constexpr std::string_view kServicesCut =
    "A resposta do Windows sobre os serviços foi cortada; só os serviços lidos por inteiro aparecem";

// Runs the script (20 s deadline) and reads its lines; a Portuguese error text on failure.
core::Result<ServicesRead> query_services_powershell(std::chrono::milliseconds deadline = std::chrono::seconds(20));

// The records of a finished query run, or the failure it reports: no services read is never an
// empty list, and an error PowerShell wrote (as text or as CLIXML) is never left out.
core::Result<ServicesRead> read_services_output(const core::ChildOutput& run);

// The program icon of a command line as a PNG data URL, or nothing.
using IconLookup = std::function<std::optional<std::string>(const std::string& command_line)>;

// Icons, classification, order and counts.
ServicesSummary finish_services_list(std::vector<ServiceInfo> records, const std::vector<std::string>& folders,
                                     const IconLookup& icon_for_command_line, std::uint64_t now_unix_ms);

ServicesSummary unavailable_services(std::string reason, std::uint64_t now_unix_ms);

// The process-wide cache of the last summary (core::ListCache): fresh for 15 seconds after it
// was stored; a clearing (a service started or stopped) keeps out every collection begun
// before it.
std::optional<ServicesSummary> services_cache_get(core::Instant now);
void services_cache_put(const ServicesSummary& summary, core::Instant stored_at);
void services_cache_clear();
// How many callers wait now for a collection that another runs.
std::size_t services_cache_joined();

// The cached summary unless forced or stale, else a collection (which is cached, good or not):
// the one already running when there is one, so that callers at the same time run PowerShell
// once between them.
ServicesSummary collect_services(bool force_refresh, const IconLookup& icon_for_command_line);

// Runs sc.exe with the action and the name; nothing on success, else the refusal text. sc.exe
// only asks the service manager and returns, so a run past the deadline is ended and refused.
inline constexpr std::chrono::milliseconds kServiceActionDeadline{30'000};
core::Status run_service_action(const std::string& name, const std::string& action,
                                std::chrono::milliseconds deadline = kServiceActionDeadline);

inline constexpr std::uint32_t kStartPendingCode = 2;
inline constexpr std::uint32_t kStopPendingCode = 3;

// How long the re-list after a start or stop waits for a service still at START_PENDING or
// STOP_PENDING, and how often it looks again.
struct ServiceSettle {
  std::chrono::milliseconds bound{10'000};
  std::chrono::milliseconds poll{500};
};

// Starts ("start") or stops ("stop") a service by name, then answers a fresh collection: read
// again while the service is still at the pending state of the action, up to the settle bound,
// so the answer shows it stopped (or started), or still "Parando" ("Iniciando"), never the
// state from before.
core::Result<ServicesSummary> set_windows_service_state(std::string_view name, std::string_view action,
                                                        const IconLookup& icon_for_command_line,
                                                        const ServiceSettle& settle = {});

}  // namespace ondra::services
