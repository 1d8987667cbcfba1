/*
 * Keeps the newest audit entries in one process-wide queue and the debug switch in a small file.
 * Timed commands arrive through audit_timed, which drops them while debug mode is off;
 * write_audit_entry does not ask for the mode, so interface errors and successful changes of the
 * switch are recorded either way. Writing, snapshot, clearing and status share the log's mutex.
 */
#include "shell/audit_log.hpp"

#include <atomic>
#include <deque>
#include <mutex>

#include "core/files.hpp"
#include "core/text.hpp"

namespace ondra::shell {

using core::Json;

namespace {

constexpr std::size_t kMessageChars = 320;
constexpr std::size_t kInterfaceMessageChars = 240;

struct AuditLog {
  std::mutex mutex;
  std::deque<AuditEntry> entries;
  std::atomic<std::uint64_t> next_sequence{1};
};

AuditLog& audit_log() {
  // Allocated once and not deleted, so a thread still writing during process exit finds the log
  // intact.
  static auto* log = new AuditLog();
  return *log;
}

// Set by the first use of the log, not by the process start.
std::uint64_t session_started_unix_ms() {
  static const std::uint64_t started = core::now_unix_ms();
  return started;
}

}  // namespace

std::string audit_category(std::string_view operation) {
  // The words are tested in order and the first hit decides: an operation named "disk_overview" is
  // storage, although "overview" alone would make it telemetry. A word also matches inside a
  // longer one, as "file" does in "profile".
  const auto has = [operation](std::string_view word) { return operation.find(word) != std::string_view::npos; };
  if (has("startup") || has("process")) return "system_action";
  if (has("file") || has("disk")) return "storage";
  if (has("subscription") || has("quota")) return "telemetry";
  if (has("interface")) return "interface";
  if (has("performance") || has("overview")) return "telemetry";
  return "application";
}

std::string audit_message(std::string_view message) {
  if (message.empty()) return "Sem detalhes";
  return core::first_chars(core::utf8_lossy(core::first_line(message)), kMessageChars);
}

void write_audit_entry(std::string_view operation, std::uint64_t duration_ms, std::string_view outcome,
                       std::string_view message, std::string_view source) {
  AuditLog& log = audit_log();
  AuditEntry entry;
  // The number is drawn before the lock is taken, so two threads may append in the other order;
  // the sequence, not the position, tells who came first. Clearing the log does not restart it.
  entry.sequence = log.next_sequence.fetch_add(1);
  // Fixes the session start before the entry's own time is read, in case this is the first use.
  session_started_unix_ms();
  entry.timestamp_unix_ms = core::now_unix_ms();
  entry.operation = std::string(operation);
  entry.category = audit_category(operation);
  entry.source = std::string(source);
  entry.duration_ms = duration_ms;
  entry.outcome = std::string(outcome);
  entry.severity = outcome == "error" ? "error" : "info";
  entry.message = audit_message(message);

  std::lock_guard lock(log.mutex);
  log.entries.push_back(std::move(entry));
  while (log.entries.size() > kAuditRetention) log.entries.pop_front();
}

std::vector<AuditEntry> audit_log_snapshot() {
  session_started_unix_ms();
  AuditLog& log = audit_log();
  std::lock_guard lock(log.mutex);
  return {log.entries.begin(), log.entries.end()};
}

core::Status clear_audit_log() {
  session_started_unix_ms();
  AuditLog& log = audit_log();
  std::lock_guard lock(log.mutex);
  log.entries.clear();
  return core::ok_status();
}

AuditStatus audit_status() {
  AuditStatus status;
  // The switch is read from disk before the lock is taken, so writers do not wait for the file.
  status.enabled = get_debug_mode();
  status.session_started_unix_ms = session_started_unix_ms();
  AuditLog& log = audit_log();
  std::lock_guard lock(log.mutex);
  status.entry_count = log.entries.size();
  return status;
}

void record_interface_error(std::string_view message, std::string_view /*component_stack*/) {
  // Cut to 240 characters here, so the 320 limit of audit_message changes nothing more.
  const std::string text = message.empty()
                               ? "Falha de interface"
                               : core::first_chars(core::utf8_lossy(core::first_line(message)), kInterfaceMessageChars);
  write_audit_entry("interface_render", 0, "error", text, kInterfaceSource);
}

std::filesystem::path debug_mode_path() { return core::app_data_dir() / "debug-mode"; }

bool get_debug_mode() {
  auto content = core::read_data_file(debug_mode_path());
  if (!content) return false;
  // Text that is not valid UTF-8 counts as unreadable.
  if (core::utf8_lossy(*content) != *content) return false;
  // Trimming accepts a file that ends in a line break, such as "1\n".
  return core::trim(*content) == "1";
}

core::Result<bool> set_debug_mode(bool enabled) {
  if (auto made = core::create_folders(core::app_data_dir()); !made)
    return core::fail("Não foi possível preparar o diagnóstico local: " + made.error());
  if (auto written = core::write_file_atomic(debug_mode_path(), enabled ? "1" : "0"); !written)
    return core::fail("Não foi possível salvar o modo Debug: " + written.error());
  // Reached only once the file is written, so a failed change leaves no entry.
  write_audit_entry("debug_mode_changed", 0, "ok",
                    enabled ? "Auditoria ativada pelo usuário" : "Auditoria desativada pelo usuário");
  return enabled;
}

void audit_timed(std::string_view operation, core::Instant started, bool succeeded, std::string_view failure_message) {
  // Measured before the switch's file is read, so that this read does not count towards the
  // command's time.
  const std::uint64_t duration = core::elapsed_ms(started);
  if (!get_debug_mode()) return;
  if (succeeded)
    write_audit_entry(operation, duration, "ok", "Concluído");
  else
    write_audit_entry(operation, duration, "error", failure_message);
}

}  // namespace ondra::shell
