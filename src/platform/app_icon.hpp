#pragma once
// The icon the system's shell shows for a file, handed over as the shell holds it: an icon
// with a colour bitmap and an optional mask bitmap, each read as device-independent bits
// (rows bottom-up; 32 bits a pixel as blue, green, red, alpha; 1 bit a pixel with each row
// padded to 32 bits and the first pixel in a byte's most significant bit). Every object
// releases what it holds when it is destroyed, so a failure at any step releases it all.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondra::platform {

struct BitmapSize {
  int width = 0;
  int height = 0;
};

class IconBitmap {
 public:
  virtual ~IconBitmap() = default;
  // Nothing when the system cannot describe the bitmap.
  virtual std::optional<BitmapSize> size() const = 0;
  // All rows at `bits_per_pixel` (32 or 1); nothing when the read fails.
  virtual std::optional<std::vector<std::uint8_t>> read_bits(BitmapSize size, int bits_per_pixel) const = 0;
};

struct IconBitmaps {
  std::unique_ptr<IconBitmap> colour;  // never null
  std::unique_ptr<IconBitmap> mask;    // null: the icon has no mask
};

class FileIcon {
 public:
  virtual ~FileIcon() = default;
  // Nothing when the icon's bitmaps cannot be had or it has no colour bitmap.
  virtual std::optional<IconBitmaps> bitmaps() const = 0;
};

class FileIconSource {
 public:
  virtual ~FileIconSource() = default;
  // The shell's large icon of the file (normally 32 x 32); null when it has none.
  virtual std::unique_ptr<FileIcon> large_icon(const std::string& utf8_path) = 0;
};

// This system's shell.
FileIconSource& system_file_icons();

// True where two paths that differ only in letter case name the same file.
bool file_names_ignore_case();

// The character that separates the folders of the PATH variable.
char search_path_separator();

}  // namespace ondra::platform
