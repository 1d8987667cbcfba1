#pragma once
// The in-memory audit trail behind the Debug section, and debug mode. Entries live only for
// this run (newest 500); only the debug-mode switch is a file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/record_schema.hpp"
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
core::Json to_json(const AuditEntry& entry);
inline constexpr core::FieldSchema kAuditEntryFields[] = {
    {"sequence", "number"}, {"timestampUnixMs", "number"}, {"operation", "string"},
    {"category", "string"}, {"source", "string"},          {"durationMs", "number"},
    {"outcome", "string"},  {"severity", "string"},        {"message", "string"},
};
inline constexpr core::RecordSchema kAuditEntrySchema{"AuditEntry", kAuditEntryFields};

struct AuditStatus {
  bool enabled = false;
  std::uint64_t session_started_unix_ms = 0;
  std::uint64_t entry_count = 0;
};
core::Json to_json(const AuditStatus& status);
inline constexpr core::FieldSchema kAuditStatusFields[] = {
    {"enabled", "boolean"},       {"sessionStartedUnixMs", "number"}, {"entryCount", "number"},
    {"retentionLimit", "number"}, {"applicationVersion", "string"},   {"platform", "string"},
    {"persistence", "string"},    {"dataResidency", "string"},
};
inline constexpr core::RecordSchema kAuditStatusSchema{"AuditStatus", kAuditStatusFields};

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
