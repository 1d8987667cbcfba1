#pragma once
// The close preference: whether closing the main window hides it to the tray (true) or asks
// the page (false, the default). It lives only in tray-preferences.json in the data folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace ondra::shell {

struct TrayPreferences {
  bool minimizeOnClose = false;
};

std::filesystem::path tray_preferences_path();

// The file's content as a preference; false for anything but a valid file.
bool parse_minimize_on_close(std::string_view file_text);

// Exactly the three lines of the file, without a trailing newline.
std::string tray_preferences_text(const TrayPreferences& preferences);

// Read from the file at every call; never fails.
bool load_minimize_on_close();

// Creates the data folder and writes the file whole (temporary sibling, then rename); the file
// system's text on failure.
core::Status save_tray_preferences(bool minimize_on_close);

}  // namespace ondra::shell
