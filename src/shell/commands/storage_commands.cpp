/*
 * Serves the disk scan, the disk clean-up and the recent files to the page. A scan is started from
 * its handler directly and reports through progress events, while clean-up and recent-file
 * collection go through core::run_blocking. An empty result from run_blocking means the task did
 * not complete, which is kept apart from an error the task itself returned. Scan trees are
 * answered as text that storage already holds, and the other results as typed values.
 */
#include "core/runtime.hpp"
#include "platform/system_drives.hpp"
#include "shell/audit_log.hpp"
#include "shell/commands/handlers.hpp"
#include "storage/disk_analyzer.hpp"
#include "storage/disk_cleanup.hpp"
#include "storage/recent_files.hpp"

namespace ondra::shell::commands {

namespace {

// Progress goes to both windows from the scan's own thread.
storage::ProgressSink progress_events(const AppHandlePtr& app) {
  // The sink keeps its own copy of the handle pointer, since it is called from another thread and
  // must not refer to the handler's argument.
  return [app](const storage::DiskScanProgress& progress) {
    // The result of emit is dropped on purpose, so a failed delivery does not stop the scan.
    if (app) (void)app->emit(storage::kDiskScanProgressEvent, progress);
  };
}

}  // namespace

void start_disk_scan(TypedCall<storage::DiskItemNode>& call) {
  auto path = call.text("path");
  auto max_depth = call.optional_u64("maxDepth");
  if (call.refused()) return;
  // An absent maxDepth is passed on as an empty optional, leaving the choice of depth to
  // start_disk_scan.
  const auto finished = storage::start_disk_scan(*path, max_depth, progress_events(call.app()));
  if (finished)
    call.answer_text(finished->root_text);
  else
    call.answer_failure(finished.error());
}

void cancel_disk_scan(TypedCall<bool>& call) { call.answer_value(storage::cancel_disk_scan()); }
void is_disk_scanning(TypedCall<bool>& call) { call.answer_value(storage::is_disk_scanning()); }
void get_disk_scan_state(TypedCall<storage::DiskScanState>& call) {
  call.answer_value(storage::read_disk_scan_state());
}

void get_cached_disk_scan(TypedCall<std::optional<storage::CachedDiskScan>>& call) {
  // Having no cached scan is a normal answer, null, and not a failure.
  if (auto cached = storage::load_cached_disk_scan_text())
    call.answer_text(std::move(*cached));
  else
    call.answer_null();
}

void get_system_drives(TypedCall<std::vector<platform::SystemDrive>>& call) {
  call.answer_value(platform::list_system_drives());
}

void open_disk_item(TypedCall<std::nullptr_t>& call) {
  auto path = call.text("path");
  auto reveal = call.boolean("reveal");
  if (call.refused()) return;
  const auto opened = storage::open_disk_item(*path, *reveal);
  if (opened)
    call.answer_null();
  else
    call.answer_failure(opened.error());
}

// A failed analysis answers its failure rather than an empty report that would read as
// "nothing to clean".
void analyze_disk_cleanup(TypedCall<storage::CleanupReport>& call) {
  auto report = core::run_blocking([] { return storage::analyze_disk_cleanup(storage::this_machine_cleanup()); });
  // Written before the answer on both outcomes, and only in debug mode. The 0 is the duration in
  // milliseconds: this analysis is not timed.
  if (shell::get_debug_mode())
    write_audit_entry("disk_cleanup_analysis", 0, report ? "ok" : "error",
                      report ? "Concluído" : storage::kAnalysisFailedText);
  if (!report) return call.answer_failure(storage::kAnalysisFailedText);
  call.answer_value(*report);
}

void clean_disk_categories(TypedCall<storage::CleanupResult>& call) {
  auto category_ids = call.texts("categoryIds");
  if (call.refused()) return;
  // A value here is the reason for refusing the selection. The check runs before the clock and the
  // task start, so a refused selection never reaches the cleaning code.
  if (auto refusal = storage::check_cleanup_selection(*category_ids)) return call.answer_failure(*refusal);
  const core::Instant started = core::monotonic_now();
  // The task owns a copy of the ids and does not depend on the handler's locals.
  auto result = core::run_blocking(
      [ids = *category_ids] { return storage::clean_cleanup_categories(storage::this_machine_cleanup(), ids); });
  // Two layers are unwrapped in order: an empty outer result means the task was interrupted, and
  // an empty inner one carries the cleaner's own error. The inner layer can be looked at only
  // after the outer one is known to hold something.
  if (!result) return call.answer_failure(std::string(storage::kCleaningFailedPrefix) + "a tarefa foi interrompida");
  if (!*result) return call.answer_failure(result->error());
  // Reached only when both layers hold a value, which is why success is a constant here.
  audit_timed("disk_cleanup", started, true, "");
  call.answer_value(**result);
}

namespace {

constexpr std::string_view kRecentFilesInterrupted = "A busca de arquivos recentes foi interrompida.";

// Shared by the list and refresh commands, which differ in operation name, query and the forced
// flag. The failure_message goes to the audit entry only; the page gets kRecentFilesInterrupted
// instead. The entry is written before either answer.
void answer_recent_files(TypedCall<std::vector<storage::RecentFile>>& call, std::string_view operation,
                         std::string_view failure_message, storage::RecentFilesQuery query, bool forced) {
  const core::Instant started = core::monotonic_now();
  auto files = core::run_blocking(
      [query, forced] { return storage::collect_recent_files(storage::this_machine_recent_files(), query, forced); });
  audit_timed(operation, started, files.has_value(), failure_message);
  if (!files) return call.answer_failure(kRecentFilesInterrupted);
  call.answer_value(*files);
}

// Shared by the two opening commands, which differ only in reveal.
void answer_opening(TypedCall<std::nullptr_t>& call, bool reveal) {
  auto path = call.text("path");
  if (call.refused()) return;
  const auto opened = storage::open_recent_file(storage::this_machine_recent_files(), *path, reveal);
  if (opened)
    call.answer_null();
  else
    call.answer_failure(opened.error());
}

}  // namespace

void list_recent_files(TypedCall<std::vector<storage::RecentFile>>& call) {
  auto record = call.optional_record("query", "RecentFilesQuery");
  if (call.refused()) return;
  storage::RecentFilesQuery query;
  // Without a query argument the default-built query is used. One that is present must decode
  // fully, or the call fails with a message naming the argument and the command.
  if (record) {
    auto decoded = storage::decode_recent_files_query(record->value);
    if (!decoded)
      return call.answer_failure("invalid args `query` for command `list_recent_files`: " + decoded.error());
    query = *decoded;
  }
  answer_recent_files(call, "recent_files", "Falha na consulta", query, false);
}

// Takes no arguments: the first two query fields stay unset, the last is kRecentFilesCollected,
// and the collection is forced.
void refresh_recent_files(TypedCall<std::vector<storage::RecentFile>>& call) {
  answer_recent_files(call, "refresh_recent_files", "Falha na atualização",
                      storage::RecentFilesQuery{std::nullopt, std::nullopt, storage::kRecentFilesCollected}, true);
}

void open_recent_file(TypedCall<std::nullptr_t>& call) { answer_opening(call, false); }
void open_recent_file_location(TypedCall<std::nullptr_t>& call) { answer_opening(call, true); }

void get_custom_scan_folders(TypedCall<std::vector<std::string>>& call) {
  call.answer_value(storage::load_custom_scan_folders(storage::custom_scan_folders_path()));
}

void add_custom_scan_folder(TypedCall<std::vector<std::string>>& call) {
  auto path = call.text("path");
  if (call.refused()) return;
  call.answer(storage::add_scan_folder(storage::this_machine_recent_files(), *path));
}

void remove_custom_scan_folder(TypedCall<std::vector<std::string>>& call) {
  auto path = call.text("path");
  if (call.refused()) return;
  call.answer(storage::remove_scan_folder(storage::this_machine_recent_files(), *path));
}

}  // namespace ondra::shell::commands
