// The program's icons as the build leaves them: the packaging list in icons/ of the build
// tree and the windows' default icon in the configuration, all drawn from the mark.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "shell/app_config.hpp"
#include "shell/tray_image.hpp"

namespace ondra::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kIcons = ONDRA_ICONS_DIR;

// Decodes a whole PNG to RGBA, four bytes a pixel with no row padding, the layout render_mark's
// pixels are compared in; empty when libpng rejects the data.
std::optional<TrayImage> read_png(const std::string& bytes) {
  png_image description{};
  description.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&description, bytes.data(), bytes.size())) return std::nullopt;
  // Set between the two libpng calls: the first fills in the file's own format, and both
  // PNG_IMAGE_SIZE and the finishing read depend on this one.
  description.format = PNG_FORMAT_RGBA;
  TrayImage image{static_cast<int>(description.width), static_cast<int>(description.height), {}};
  image.rgba.resize(PNG_IMAGE_SIZE(description));
  if (!png_image_finish_read(&description, nullptr, image.rgba.data(), 0, nullptr)) return std::nullopt;
  return image;
}

// Reads width bytes as a little-endian number, from the last byte down: 00 01 gives 1, then 1 *
// 256 + 0 = 256. The cast keeps bytes above 127 from turning negative, and at() throws past the
// end of a short file.
unsigned le(const std::string& bytes, std::size_t at, int width) {
  unsigned value = 0;
  for (int i = width - 1; i >= 0; --i) value = value * 256 + static_cast<std::uint8_t>(bytes.at(at + i));
  return value;
}

TEST(PackagingIcons, ThePngsOfTheListAreTheMarkAtTheirSizes) {
  const std::pair<const char*, int> listed[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [name, size] : listed) {
    auto bytes = core::read_file(kIcons / name);
    ASSERT_TRUE(bytes) << name;
    auto image = read_png(*bytes);
    ASSERT_TRUE(image) << name;
    EXPECT_EQ(image->width, size) << name;
    EXPECT_EQ(image->height, size) << name;
    EXPECT_EQ(image->rgba, render_mark(size, false).rgba) << name;
  }
}

TEST(PackagingIcons, TheIconFileHoldsTheMarkAsPngsUpTo256) {
  auto ico = core::read_file(kIcons / "icon.ico");
  ASSERT_TRUE(ico);
  ASSERT_GE(ico->size(), 6u);
  EXPECT_EQ(le(*ico, 0, 2), 0u);
  EXPECT_EQ(le(*ico, 2, 2), 1u);  // an icon, not a cursor
  const unsigned count = le(*ico, 4, 2);
  ASSERT_GT(count, 0u);
  std::vector<int> sizes;
  for (unsigned i = 0; i < count; ++i) {
    // A 6-byte header, then 16 bytes an entry: the second entry starts at 22. Within one, byte 0
    // is the width, 8 the data's length and 12 its offset in the file.
    const std::size_t entry = 6 + 16 * i;
    const int side = static_cast<int>(le(*ico, entry, 1));
    // One byte cannot hold 256, so the format writes it as 0.
    const int size = side == 0 ? 256 : side;
    auto image = read_png(ico->substr(le(*ico, entry + 12, 4), le(*ico, entry + 8, 4)));
    ASSERT_TRUE(image) << size;
    EXPECT_EQ(image->width, size);
    EXPECT_EQ(image->rgba, render_mark(size, false).rgba) << size;
    sizes.push_back(size);
  }
  for (int wanted : {16, 32, 48, 256}) EXPECT_NE(std::find(sizes.begin(), sizes.end(), wanted), sizes.end()) << wanted;
}

TEST(PackagingIcons, TheWindowsGetTheMarkAt32AsTheirDefaultIcon) {
  auto config = build_app_config({});
  ASSERT_TRUE(config);
  // 32 * 32 pixels * 4 bytes.
  EXPECT_EQ(config->window_icon_rgba.size(), 4096u);
  EXPECT_EQ(config->window_icon_rgba, render_tray_icon(false).rgba);
}

TEST(PackagingIcons, TheMarkGrowsWithItsSize) {
  const TrayImage large = render_mark(128, false);
  // Fatal on a mismatch, because pixel indexes without a bounds check.
  ASSERT_EQ(large.rgba.size(), 128u * 128 * 4);
  const auto pixel = [&large](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * 128 + x) * 4;
    return std::vector<int>{large.rgba[i], large.rgba[i + 1], large.rgba[i + 2], large.rgba[i + 3]};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));
  // Points are given on a 32-unit grid, 128 / 32 = 4 pixels a unit: this one is (26, 60), two
  // pixels into its unit.
  EXPECT_EQ(pixel(6 * 4 + 2, 15 * 4), (std::vector<int>{61, 82, 101, 255}));    // the left edge of the outline
  EXPECT_EQ(pixel(22 * 4 + 2, 18 * 4), (std::vector<int>{239, 143, 18, 204}));  // inside bar 3
  EXPECT_EQ(pixel(16 * 4, 10 * 4), (std::vector<int>{0, 0, 0, 0}));             // inside the square, above the bars
}

}  // namespace
}  // namespace ondra::shell
