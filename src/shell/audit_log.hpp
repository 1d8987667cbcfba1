#pragma once
// The in-memory audit trail behind the Debug section, and debug mode. Entries live only for
// this run (newest 500); only the debug-mode switch is a file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace ondra::shell {

inline constexpr std::string_view kBackendSource = "native-backend";
inline constexpr std::string_view kInterfaceSource = "web-interface";
inline constexpr std::size_t kAuditRetention = 500;

struct AuditEntry {
  std::uint64_t sequence = 0;
  std::uint64_t timestamp_unix_ms = 0;
  std::string operation;
  std::string category;
  std::string source;
  std::uint64_t duration_ms = 0;
  std::string outcome;
  std::string severity;
  std::string message;
};
constexpr auto record_table(const AuditEntry*) {
  using R = AuditEntry;
  return core::record<R>("AuditEntry", core::field("sequence", &R::sequence),
                         core::field("timestampUnixMs", &R::timestamp_unix_ms), core::field("operation", &R::operation),
                         core::field("category", &R::category), core::field("source", &R::source),
                         core::field("durationMs", &R::duration_ms), core::field("outcome", &R::outcome),
                         core::field("severity", &R::severity), core::field("message", &R::message));
}

inline constexpr std::string_view kAuditPersistence =
    "Somente memória desta execução; encerrando o Ondra, os eventos são descartados";
inline constexpr std::string_view kAuditDataResidency =
    "Processado e mantido localmente; nenhum evento é enviado pela rede";

// The state of the trail, and what the Debug section tells of the trail itself (the same in
// every status).
struct AuditStatus {
  bool enabled = false;
  std::uint64_t session_started_unix_ms = 0;
  std::uint64_t entry_count = 0;
  std::uint64_t retention_limit = kAuditRetention;
  std::string application_version{"1.0.0"};
  std::string platform_name{"windows"};
  std::string persistence{kAuditPersistence};
  std::string data_residency{kAuditDataResidency};
};
constexpr auto record_table(const AuditStatus*) {
  using R = AuditStatus;
  return core::record<R>("AuditStatus", core::field("enabled", &R::enabled),
                         core::field("sessionStartedUnixMs", &R::session_started_unix_ms),
                         core::field("entryCount", &R::entry_count), core::field("retentionLimit", &R::retention_limit),
                         core::field("applicationVersion", &R::application_version),
                         core::field("platform", &R::platform_name), core::field("persistence", &R::persistence),
                         core::field("dataResidency", &R::data_residency));
}
using core::to_json;

std::string audit_category(std::string_view operation);

// The first line, at most 320 characters; "Sem detalhes" when the message has no line at all.
std::string audit_message(std::string_view message);

void write_audit_entry(std::string_view operation, std::uint64_t duration_ms, std::string_view outcome,
                       std::string_view message, std::string_view source = kBackendSource);
std::vector<AuditEntry> audit_log_snapshot();
core::Status clear_audit_log();
AuditStatus audit_status();
void record_interface_error(std::string_view message, std::string_view component_stack);

std::filesystem::path debug_mode_path();
// Read from its file on every call; a missing or unreadable file means off.
bool get_debug_mode();
core::Result<bool> set_debug_mode(bool enabled);

// Audits one timed command: duration since `started`, and an entry only while debug mode is
// on. `failure_message` is what the entry says for a failure (the error text itself, or the
// fixed text the command uses).
void audit_timed(std::string_view operation, core::Instant started, bool succeeded, std::string_view failure_message);

}  // namespace ondra::shell
