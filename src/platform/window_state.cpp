/*
 * Stores one JSON object keyed by window label. Loading validates a single record, while saving
 * reads the whole object, replaces one record and writes everything back, so the other windows'
 * records are carried over.
 */
#include "platform/window_state.hpp"

#include "core/files.hpp"
#include "core/json.hpp"

namespace ondra::platform {

namespace fs = std::filesystem;
using core::Json;

namespace {

// A failed read, malformed text and a root that is not an object all give an empty object, so
// callers handle them like a file without records.
Json read_records(const fs::path& file) {
  auto text = core::read_data_file(file);
  if (!text) return Json::object();
  auto parsed = core::parse_json(*text);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(parsed).value();
}

// The upper bound keeps the later conversion to int in range: 100000 passes, 0 and 100001 do not.
bool is_positive_int(const Json& value) {
  return value.is_number_integer() && value.get<long long>() > 0 && value.get<long long>() <= 100000;
}

}  // namespace

fs::path window_state_path() { return core::app_data_dir() / ".window-state.json"; }

std::optional<WindowGeometry> load_window_geometry(const fs::path& file, std::string_view label) {
  const Json records = read_records(file);
  auto record = records.find(label);
  if (record == records.end() || !record->is_object()) return std::nullopt;
  // A missing size becomes null and fails the check below, whereas a missing maximized flag counts
  // as false.
  const Json width = record->value("width", Json(nullptr));
  const Json height = record->value("height", Json(nullptr));
  const Json maximized = record->value("maximized", Json(false));
  if (!is_positive_int(width) || !is_positive_int(height) || !maximized.is_boolean()) return std::nullopt;
  return WindowGeometry{width.get<int>(), height.get<int>(), maximized.get<bool>()};
}

core::Status save_window_geometry(const fs::path& file, std::string_view label, const WindowGeometry& geometry) {
  Json records = read_records(file);
  records[std::string(label)] =
      Json{{"width", geometry.width}, {"height", geometry.height}, {"maximized", geometry.maximized}};
  if (auto created = core::create_folders(file.parent_path()); !created) return created;
  return core::write_file_atomic(file, core::dump_pretty(records));
}

}  // namespace ondra::platform
