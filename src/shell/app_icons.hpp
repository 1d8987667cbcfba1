#pragma once
// Program icons for the page's lists: the shell's icon of a file as a PNG data URL
// ("data:image/png;base64,..."), cached for the whole run, and the program file found inside
// a command line (a start-up entry, a service's image path). Every failure is an absence.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_icon.hpp"

namespace ondra::shell {

using AppIcon = std::optional<std::string>;

// Both block the calling thread while the shell extracts an icon; any thread may call them.
AppIcon app_icon_data_url(const std::filesystem::path& path);
AppIcon icon_for_command_line(std::string_view command_line);

// ---- the pieces, apart so that tests reach them ----

// Rows top to bottom, 4 bytes a pixel: red, green, blue, straight alpha.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The icon's bitmaps as RGBA; an icon without any alpha takes its transparency from the
// mask, or is opaque without one. Nothing when the colour bitmap cannot be read.
std::optional<RgbaImage> icon_bitmap_to_rgba(const platform::IconBitmap& colour, const platform::IconBitmap* mask);

// An 8-bit RGBA PNG file, not interlaced; nothing when the encoder fails.
std::optional<std::string> encode_png(const RgbaImage& image);

// One process-wide map per source from a path's key to its icon or its absence; a key is
// examined once per run (apart from two callers missing it at the same time).
class AppIconCache {
 public:
  AppIconCache(platform::FileIconSource& source, bool ignore_case);
  AppIcon data_url(const std::filesystem::path& path);

 private:
  std::string key_of(const std::filesystem::path& path) const;
  AppIcon extract(const std::string& utf8_path);

  platform::FileIconSource& source_;
  bool ignore_case_;
  std::mutex lock_;
  std::map<std::string, AppIcon> icons_;
};

// An environment variable's value; nothing when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Each %NAME% of a set variable with a valid UTF-8 value replaced by it; any other name kept
// with its signs (a lone last "%" gains its closing one).
std::string expand_percent_variables(std::string_view text, const EnvironmentLookup& environment);

// The program part of an expanded command line: a quoted path, else the text up to the
// first known program extension that ends a word, else the first word. Nothing for an
// unclosed or empty quote and for an empty text.
std::optional<std::string> program_of_command_line(std::string_view expanded);

// The folders of a PATH value, split at `separator`; a quoted entry may hold the separator.
std::vector<std::string> search_path_folders(std::string_view value, char separator);

// The file the program names: the path itself when it is an existing file, else a bare file
// name found in the first folder of PATH that holds it. Nothing otherwise.
std::optional<std::filesystem::path> resolve_program(const std::string& program, const EnvironmentLookup& environment);

// The steps of icon_for_command_line over a given environment and icon lookup.
AppIcon icon_for_command_line(std::string_view command_line, const EnvironmentLookup& environment,
                              const std::function<AppIcon(const std::filesystem::path&)>& icon_of);

}  // namespace ondra::shell
