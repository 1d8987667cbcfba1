#include "shell/commands/handlers.hpp"

namespace ondra::shell::commands {

void start_disk_scan(Call& call) {
  [[maybe_unused]] auto path = call.text("path");
  [[maybe_unused]] auto max_depth = call.optional_u64("maxDepth");
  if (call.refused()) return;
  call.not_yet_available();
}

void cancel_disk_scan(Call& call) { call.not_yet_available(); }
void is_disk_scanning(Call& call) { call.not_yet_available(); }
void get_disk_scan_state(Call& call) { call.not_yet_available(); }
void get_cached_disk_scan(Call& call) { call.not_yet_available(); }
void get_system_drives(Call& call) { call.not_yet_available(); }

void open_disk_item(Call& call) {
  [[maybe_unused]] auto path = call.text("path");
  [[maybe_unused]] auto reveal = call.boolean("reveal");
  if (call.refused()) return;
  call.not_yet_available();
}

void analyze_disk_cleanup(Call& call) { call.not_yet_available(); }

void clean_disk_categories(Call& call) {
  [[maybe_unused]] auto category_ids = call.texts("categoryIds");
  if (call.refused()) return;
  call.not_yet_available();
}

void list_recent_files(Call& call) {
  [[maybe_unused]] auto query = call.optional_record("query", "RecentFilesQuery");
  if (call.refused()) return;
  call.not_yet_available();
}

void refresh_recent_files(Call& call) { call.not_yet_available(); }

void open_recent_file(Call& call) {
  [[maybe_unused]] auto path = call.text("path");
  if (call.refused()) return;
  call.not_yet_available();
}

void open_recent_file_location(Call& call) {
  [[maybe_unused]] auto path = call.text("path");
  if (call.refused()) return;
  call.not_yet_available();
}

void get_custom_scan_folders(Call& call) { call.not_yet_available(); }

void add_custom_scan_folder(Call& call) {
  [[maybe_unused]] auto path = call.text("path");
  if (call.refused()) return;
  call.not_yet_available();
}

void remove_custom_scan_folder(Call& call) {
  [[maybe_unused]] auto path = call.text("path");
  if (call.refused()) return;
  call.not_yet_available();
}

}  // namespace ondra::shell::commands
