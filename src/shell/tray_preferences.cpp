#include "shell/tray_preferences.hpp"

#include "core/files.hpp"
#include "core/text.hpp"

namespace ondra::shell {

using core::Json;

namespace {

constexpr std::string_view kFileName = "tray-preferences.json";
constexpr std::string_view kKey = "minimizeOnClose";

// Counts the preference's key in the outermost object; other keys may repeat freely, as
// they are ignored.
int top_level_key_count(std::string_view text) {
  int count = 0;
  core::walk_json_keys(text, [&count](const std::string& key, int depth, std::size_t) {
    if (depth == 1 && key == kKey) ++count;
    return true;
  });
  return count;
}

}  // namespace

std::filesystem::path tray_preferences_path() { return core::app_data_dir() / kFileName; }

bool parse_minimize_on_close(std::string_view file_text) {
  if (core::utf8_lossy(file_text) != file_text || file_text.starts_with("\xEF\xBB\xBF")) return false;
  // The reader refuses anything but white space after the value.
  auto parsed = core::parse_json(file_text);
  if (!parsed) return false;
  const Json& value = *parsed;
  if (value.is_object()) {
    auto field = value.find(kKey);
    return field != value.end() && field->is_boolean() && top_level_key_count(file_text) == 1 && field->get<bool>();
  }
  // The record may also be written as a sequence of its one field.
  if (value.is_array()) return value.size() == 1 && value[0].is_boolean() && value[0].get<bool>();
  return false;
}

std::string tray_preferences_text(const TrayPreferences& preferences) {
  return std::string("{\n  \"") + std::string(kKey) + "\": " + (preferences.minimizeOnClose ? "true" : "false") + "\n}";
}

bool load_minimize_on_close() {
  auto text = core::read_data_file(tray_preferences_path());
  return text && parse_minimize_on_close(*text);
}

core::Status save_tray_preferences(bool minimize_on_close) {
  const auto path = tray_preferences_path();
  if (auto created = core::create_folders(path.parent_path()); !created) return created;
  // Written whole: a crash during a save in place would leave an empty file, which reads as
  // false and silently drops the user's choice.
  return core::write_file_atomic(path, tray_preferences_text(TrayPreferences{minimize_on_close}));
}

}  // namespace ondra::shell
