/*
 * Renders the tray icon for both themes and compares its RGBA bytes with fixed pixels and with a
 * whole picture in text. Single pixels pin exact colours and alphas; the picture pins the shape
 * but reduces alpha to three classes, so a bar and a softened edge look alike in it. Both kinds of
 * check read through one pixel helper, which relies on four bytes a pixel, stored row by row.
 */
#include "shell/tray_image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace ondra::shell {
namespace {

using Pixel = std::array<int, 4>;

// The coordinates must lie inside the image: an x equal to the width would read the first pixel of
// the next row. At width 32, pixel (6, 15) starts at byte (15 * 32 + 6) * 4 = 1944.
Pixel at(const TrayImage& image, int x, int y) {
  const std::size_t i = static_cast<std::size_t>(y * image.width + x) * 4;
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

// The drawn pixels as a picture: '#' full, '+' partly covered, '.' transparent.
std::string coverage_map(const TrayImage& image) {
  std::string map;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const int alpha = at(image, x, y)[3];
      // Only alpha 255 counts as full, so the bars, with alphas such as 204 and 69, are drawn as
      // '+'.
      map += alpha == 255 ? '#' : alpha > 0 ? '+' : '.';
    }
    map += '\n';
  }
  return map;
}

TEST(TrayImage, ThemeTextSelectsTheOutlineColour) {
  // The match is exact and case-sensitive; any of these other texts, the empty one included, gives
  // the light theme's image.
  for (const char* light : {"DARK", "", "light", "Dark"}) EXPECT_FALSE(is_dark_theme(light)) << light;
  EXPECT_TRUE(is_dark_theme("dark"));
  const TrayImage image = render_tray_icon(false);
  ASSERT_EQ(image.width, 32);
  // 32 * 32 pixels of four bytes make 4096. The check stops the test on a mismatch, before pixels
  // are read at offsets that assume this size.
  ASSERT_EQ(image.rgba.size(), 4096u);
  for (int y = 10; y <= 21; ++y) EXPECT_EQ(at(image, 6, y), (Pixel{61, 82, 101, 255})) << y;
  EXPECT_EQ(at(render_tray_icon(true), 6, 15), (Pixel{205, 221, 235, 255}));
}

TEST(TrayImage, BarsAreTranslucentOrangeAndTheRestStaysClear) {
  for (bool dark : {false, true}) {
    const TrayImage image = render_tray_icon(dark);
    EXPECT_EQ(at(image, 22, 18), (Pixel{239, 143, 18, 204}));
    EXPECT_EQ(at(image, 9, 22), (Pixel{239, 143, 18, 69}));
    EXPECT_EQ(at(image, 0, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(at(image, 9, 25), (Pixel{0, 0, 0, 0}));   // the open lower-left corner
    EXPECT_EQ(at(image, 16, 10), (Pixel{0, 0, 0, 0}));  // inside the square, above the bars
  }
}

TEST(TrayImage, DrawsTheOpenSquareWithItsFourBars) {
  const std::string expected =
      "................................\n"
      "................................\n"
      "................................\n"
      "................................\n"
      "................................\n"
      ".......++++++++++++++++++.......\n"
      "......+##################+......\n"
      ".....+##++++++++++++++++##+.....\n"
      ".....+#+................+#+.....\n"
      ".....+#+................+#+.....\n"
      ".....+#+................+#+.....\n"
      ".....+#+............+++++#+.....\n"
      ".....+#+............+++++#+.....\n"
      ".....+#+............+++++#+.....\n"
      ".....+#+....++++....+++++#+.....\n"
      ".....+#+....++++....+++++#+.....\n"
      ".....+#+....++++....+++++#+.....\n"
      ".....+#+....+++++++++++++#+.....\n"
      ".....+#++++++++++++++++++#+.....\n"
      ".....+#++++++++++++++++++#+.....\n"
      ".....+#++++++++++++++++++#+.....\n"
      ".....+#++++++++++++++++++#+.....\n"
      ".....+#++++++++++++++++++#+.....\n"
      "......+.+++++++++++++++++#+.....\n"
      "........++++++++++++++++##+.....\n"
      "............+############+......\n"
      "............+++++++++++++.......\n"
      "................................\n"
      "................................\n"
      "................................\n"
      "................................\n"
      "................................\n";
  const std::string map = coverage_map(render_tray_icon(false));
  EXPECT_EQ(map, expected);
  // The theme may change the outline's colour but not its coverage, so one expected picture serves
  // both.
  EXPECT_EQ(map, coverage_map(render_tray_icon(true)));
}

}  // namespace
}  // namespace ondra::shell
