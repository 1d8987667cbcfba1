/*
 * Turns a program's path or command line into its icon as a PNG data URL. A command line has its
 * percent variables expanded, its program cut out and that program resolved to an existing file;
 * the path then goes to a process-wide cache. On a miss the cache asks the platform for the icon,
 * converts its bitmaps to RGBA and encodes them. A step that cannot deliver ends in an empty
 * result rather than an error.
 */
#include "shell/app_icons.hpp"

#include <png.h>

#include <array>
#include <cstdlib>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/text_case.hpp"

namespace ondra::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
// Lower case, because they are searched for in a lowered copy of the text.
constexpr std::array<std::string_view, 8> kProgramExtensions = {".exe", ".com", ".bat", ".cmd",
                                                                ".lnk", ".url", ".ps1", ".vbs"};

std::size_t colour_row_bytes(int width) { return static_cast<std::size_t>(width) * 4; }
// One bit a pixel, with rows padded to 32 bits: a width of 48 gives (48 + 31) / 32 = 2 words, or 8
// bytes.
std::size_t mask_row_bytes(int width) { return static_cast<std::size_t>((width + 31) / 32) * 4; }

// A mask bit of 1 marks a transparent pixel.
bool masked_out(const std::vector<std::uint8_t>& mask, int width, int height, int x, int y) {
  // Bitmap rows are stored bottom up, while y counts from the top.
  const std::size_t row = static_cast<std::size_t>(height - 1 - y) * mask_row_bytes(width);
  const std::uint8_t byte = mask[row + static_cast<std::size_t>(x / 8)];
  // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 5.
  return (byte >> (7 - x % 8)) & 1;
}

// Reads the mask at the colour bitmap's size. A mask that is missing or of another length counts
// as none, which leaves the icon opaque if it has no alpha.
std::optional<std::vector<std::uint8_t>> read_mask(const platform::IconBitmap* mask, platform::BitmapSize size) {
  if (!mask) return std::nullopt;
  auto bits = mask->read_bits(size, 1);
  if (!bits || bits->size() != mask_row_bytes(size.width) * static_cast<std::size_t>(size.height)) return std::nullopt;
  return bits;
}

// Icons without an alpha channel read as alpha 0 throughout and would be invisible. A single
// nonzero alpha byte shows that the channel is real, and then the mask is ignored.
void apply_missing_alpha(RgbaImage& image, const std::optional<std::vector<std::uint8_t>>& mask) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4)
    if (image.pixels[i] != 0) return;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const bool transparent = mask && masked_out(*mask, image.width, image.height, x, y);
      image.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + x) * 4 + 3] =
          transparent ? 0 : 255;
    }
}

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool names_existing_file(const fs::path& path) {
  // The overload with an error code reports an unreadable or missing path as false instead of
  // throwing.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The first run of characters that are not white space.
std::string first_word(std::string_view text) {
  std::size_t begin = 0;
  std::size_t pos = 0;
  bool started = false;
  while (pos < text.size()) {
    // Decoding advances pos past the character, so its start is saved first.
    const std::size_t at = pos;
    const bool white = core::is_white_space(core::decode_utf8(text, pos));
    if (!started && !white) {
      started = true;
      begin = at;
    } else if (started && white) {
      return std::string(text.substr(begin, at - begin));
    }
  }
  return started ? std::string(text.substr(begin)) : std::string();
}

// Where the earliest-ending known extension ends, among each extension's first occurrence
// that ends the text or is followed by a space.
std::optional<std::size_t> end_of_program_extension(std::string_view text) {
  const std::string folded = core::to_lower_ascii(text);
  std::optional<std::size_t> earliest;
  for (std::string_view extension : kProgramExtensions) {
    const std::size_t found = folded.find(extension);
    if (found == std::string::npos) continue;
    const std::size_t end = found + extension.size();
    // Skips an extension inside a longer name: in "site.com.exe" the ".com" is followed by a dot,
    // so ".exe" is chosen.
    if (end != folded.size() && folded[end] != ' ') continue;
    if (!earliest || end < *earliest) earliest = end;
  }
  return earliest;
}

}  // namespace

// Converts bottom-up BGRA rows to top-down RGBA. Unreadable colour bits or an unexpected length
// give no image, whereas an unusable mask does not stop the conversion.
std::optional<RgbaImage> icon_bitmap_to_rgba(const platform::IconBitmap& colour, const platform::IconBitmap* mask) {
  const auto size = colour.size();
  if (!size || size->width <= 0 || size->height <= 0) return std::nullopt;
  const auto bits = colour.read_bits(*size, 32);
  const auto mask_bits = read_mask(mask, *size);
  const std::size_t row_bytes = colour_row_bytes(size->width);
  if (!bits || bits->size() != row_bytes * static_cast<std::size_t>(size->height)) return std::nullopt;

  RgbaImage image{size->width, size->height, std::vector<std::uint8_t>(bits->size())};
  for (int y = 0; y < size->height; ++y) {
    // With a height of 32, target row 0 is read from source row 31.
    const std::uint8_t* source = bits->data() + static_cast<std::size_t>(size->height - 1 - y) * row_bytes;
    std::uint8_t* target = image.pixels.data() + static_cast<std::size_t>(y) * row_bytes;
    for (std::size_t x = 0; x < row_bytes; x += 4) {
      // Red and blue trade places; green and alpha stay where they are.
      target[x] = source[x + 2];
      target[x + 1] = source[x + 1];
      target[x + 2] = source[x];
      target[x + 3] = source[x + 3];
    }
  }
  apply_missing_alpha(image, mask_bits);
  return image;
}

// The pixel count is checked against the dimensions because libpng derives from them how far it
// reads in the buffer.
std::optional<std::string> encode_png(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != colour_row_bytes(image.width) * static_cast<std::size_t>(image.height))
    return std::nullopt;
  png_image description{};
  description.version = PNG_IMAGE_VERSION;
  description.width = static_cast<png_uint_32>(image.width);
  description.height = static_cast<png_uint_32>(image.height);
  description.format = PNG_FORMAT_RGBA;
  png_alloc_size_t length = 0;
  // This first pass only measures the encoded length, so the string can be allocated before the
  // real write. A row stride of 0 means tightly packed rows.
  if (!png_image_write_get_memory_size(description, length, 0, image.pixels.data(), 0, nullptr)) {
    png_image_free(&description);
    return std::nullopt;
  }
  std::string png(length, '\0');
  // length is the buffer's capacity going in and the bytes written coming out, hence the resize
  // below.
  const bool written = png_image_write_to_memory(&description, png.data(), &length, 0, image.pixels.data(), 0, nullptr);
  png_image_free(&description);
  if (!written) return std::nullopt;
  png.resize(length);
  return png;
}

AppIconCache::AppIconCache(platform::FileIconSource& source, bool ignore_case)
    : source_(source), ignore_case_(ignore_case) {}

// Where file names ignore case, "A.exe" and "a.exe" share one entry; elsewhere they stay apart.
std::string AppIconCache::key_of(const fs::path& path) const {
  const std::string text = core::utf8_lossy(core::path_to_utf8(path));
  return ignore_case_ ? platform::lower_case_full(text) : text;
}

AppIcon AppIconCache::data_url(const fs::path& path) {
  const std::string key = key_of(path);
  {
    std::lock_guard guard(lock_);
    if (auto found = icons_.find(key); found != icons_.end()) return found->second;
  }
  // Extraction runs without the lock, so a slow icon does not hold up other lookups. Two threads
  // may extract the same path at once, and the later one overwrites the entry.
  AppIcon icon = extract(core::utf8_lossy(core::path_to_utf8(path)));
  std::lock_guard guard(lock_);
  // An empty result is stored too, so a file without an icon is not tried again on the next call.
  icons_[key] = icon;
  return icon;
}

// A null mask is passed on as it is, but an icon without a colour bitmap gives no result.
AppIcon AppIconCache::extract(const std::string& utf8_path) {
  const std::unique_ptr<platform::FileIcon> icon = source_.large_icon(utf8_path);
  if (!icon) return std::nullopt;
  const std::optional<platform::IconBitmaps> bitmaps = icon->bitmaps();
  if (!bitmaps || !bitmaps->colour) return std::nullopt;
  const auto image = icon_bitmap_to_rgba(*bitmaps->colour, bitmaps->mask.get());
  const auto png = image ? encode_png(*image) : std::nullopt;
  if (!png) return std::nullopt;
  return std::string(kDataUrlPrefix) + core::encode_base64(*png);
}

AppIcon app_icon_data_url(const fs::path& path) {
  static AppIconCache cache(platform::system_file_icons(), platform::file_names_ignore_case());
  return cache.data_url(path);
}

// Pieces between percent signs alternate between literal text and variable names: "%WINDIR%\a.exe"
// splits into "", "WINDIR" and "\a.exe". Inserted values are not scanned again.
std::string expand_percent_variables(std::string_view text, const EnvironmentLookup& environment) {
  std::string expanded;
  std::size_t piece = 0;
  for (bool literal = true;; literal = !literal) {
    const std::size_t sign = text.find('%', piece);
    const std::string_view part = text.substr(piece, sign == std::string_view::npos ? sign : sign - piece);
    if (literal) {
      expanded += part;
    } else {
      const auto value = environment(std::string(part));
      // An unknown variable, or one whose value is not valid UTF-8, stays as written with its
      // percent signs.
      if (value && !core::utf8_error(*value))
        expanded += *value;
      else
        expanded += "%" + std::string(part) + "%";
    }
    if (sign == std::string_view::npos) break;
    piece = sign + 1;
  }
  return expanded;
}

// Tries quotes first, then a known extension, then the first word. "C:\My App\a.exe /q" therefore
// keeps its space, while "notepad x.txt" gives "notepad".
std::optional<std::string> program_of_command_line(std::string_view expanded) {
  if (expanded.empty()) return std::nullopt;
  if (expanded.front() == '"') {
    const std::size_t closing = expanded.find('"', 1);
    // An unclosed quote or an empty pair names no program.
    if (closing == std::string_view::npos || closing == 1) return std::nullopt;
    return std::string(expanded.substr(1, closing - 1));
  }
  if (auto end = end_of_program_extension(expanded)) return std::string(core::trim(expanded.substr(0, *end)));
  return first_word(expanded);
}

// Quotes are dropped and protect separators inside them: with ';', the value C:\a;"D:\x;y";;E:\b
// gives C:\a, D:\x;y and E:\b.
std::vector<std::string> search_path_folders(std::string_view value, char separator) {
  std::vector<std::string> folders;
  std::string folder;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      if (!folder.empty()) folders.push_back(std::move(folder));
      // A moved-from string has unspecified contents, so it is cleared before the next folder.
      folder.clear();
    } else {
      folder += c;
    }
  }
  if (!folder.empty()) folders.push_back(std::move(folder));
  return folders;
}

std::optional<fs::path> resolve_program(const std::string& program, const EnvironmentLookup& environment) {
  if (program.empty()) return std::nullopt;
  const fs::path path = core::path_from_utf8(program);
  if (names_existing_file(path)) return path;
  // Only a name without any folder part is looked up in PATH; a path such as "tools\a.exe" that is
  // not found as given is given up.
  const bool bare_name = !path.has_root_name() && !path.has_root_directory() && !path.has_parent_path();
  if (!bare_name || program == "." || program == "..") return std::nullopt;
  const auto search_path = environment("PATH");
  if (!search_path) return std::nullopt;
  for (const std::string& folder : search_path_folders(*search_path, platform::search_path_separator())) {
    const fs::path candidate = core::path_from_utf8(folder) / path;
    if (names_existing_file(candidate)) return candidate;
  }
  return std::nullopt;
}

AppIcon icon_for_command_line(std::string_view command_line, const EnvironmentLookup& environment,
                              const std::function<AppIcon(const fs::path&)>& icon_of) {
  const std::string_view trimmed = core::trim(command_line);
  if (trimmed.empty()) return std::nullopt;
  // Expansion comes before the split, since a variable's value may contain spaces or the program's
  // extension.
  const auto program = program_of_command_line(expand_percent_variables(trimmed, environment));
  if (!program) return std::nullopt;
  const auto resolved = resolve_program(*program, environment);
  if (!resolved) return std::nullopt;
  return icon_of(*resolved);
}

// Supplies the process environment and the shared icon cache.
AppIcon icon_for_command_line(std::string_view command_line) {
  return icon_for_command_line(command_line, environment_variable, app_icon_data_url);
}

}  // namespace ondra::shell
