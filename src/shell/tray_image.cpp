/*
 * Paints the mark into a transparent RGBA buffer by measuring how far each pixel centre lies from
 * a shape and turning that distance into coverage. Shapes are given in design units, mapped to the
 * 32-pixel grid by to_pixel and then multiplied by the scale. render_mark draws the outline before
 * the bars, since blend lays each colour over what the pixel already holds.
 */
#include "shell/tray_image.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace ondra::shell {

namespace {

// All drawing arithmetic is single precision, so the same bytes come out on every machine.
struct Vec {
  float x;
  float y;
};

struct Colour {
  float r;
  float g;
  float b;
};

// The mark in a 48-unit design square; corners cut where the page's mark has arcs.
constexpr std::array<Vec, 14> kOutline{{{8, 34},
                                        {8, 14},
                                        {8, 10.7f},
                                        {10.7f, 8},
                                        {14, 8},
                                        {34, 8},
                                        {37.3f, 8},
                                        {40, 10.7f},
                                        {40, 14},
                                        {40, 34},
                                        {40, 37.3f},
                                        {37.3f, 40},
                                        {34, 40},
                                        {20, 40}}};

struct Bar {
  float height;
  float opacity;
};
// Heights are fractions of 24.5 design units, measured up from the shared bottom edge.
constexpr std::array<Bar, 4> kBars{{{0.34f, 0.34f}, {0.62f, 0.55f}, {0.46f, 0.78f}, {0.82f, 1.0f}}};

constexpr Colour kBarColour{239 / 255.0f, 143 / 255.0f, 18 / 255.0f};
constexpr Colour kLightOutline{61 / 255.0f, 82 / 255.0f, 101 / 255.0f};
constexpr Colour kDarkOutline{205 / 255.0f, 221 / 255.0f, 235 / 255.0f};

// Design centre 24 lands on 16, the middle of 32 pixels; the outline's edges at 8 and 40 land on
// 6.4 and 25.6.
float to_pixel(float design) { return design * 0.6f + 1.6f; }

float segment_distance(Vec p, Vec a, Vec b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const float length2 = dx * dx + dy * dy;
  float t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0f;
  // A point past an end is measured to that end, which rounds the line's tips.
  t = std::clamp(t, 0.0f, 1.0f);
  const float cx = a.x + t * dx - p.x;
  const float cy = a.y + t * dy - p.y;
  return std::sqrt(cx * cx + cy * cy);
}

// Truncates, so 0.5 gives 127; the clamp comes first because converting an out-of-range float is
// undefined.
std::uint8_t to_byte(float fraction) { return static_cast<std::uint8_t>(std::clamp(fraction * 255.0f, 0.0f, 255.0f)); }

// Source-over for straight alpha: colours are weighted by alpha, then divided by the resulting
// alpha. Coverage must be above zero, or a clear pixel would divide by zero; both callers skip
// zero.
void blend(std::uint8_t* pixel, Colour colour, float coverage) {
  const float a = static_cast<float>(pixel[3]) / 255.0f;
  const float out_alpha = coverage + a * (1 - coverage);
  const float under = a * (1 - coverage);
  const std::array<float, 3> channels{colour.r, colour.g, colour.b};
  for (int i = 0; i < 3; ++i)
    pixel[i] = to_byte((static_cast<float>(pixel[i]) / 255.0f * under + channels[i] * coverage) / out_alpha);
  pixel[3] = to_byte(out_alpha);
}

// The drawing is specified at 32 x 32; at `size` every length grows by `scale`, and the
// edges keep their one-pixel fade. At 32 the arithmetic is exactly the 32-pixel one.
void draw_outline(TrayImage& image, Colour colour, float scale) {
  std::array<Vec, kOutline.size()> points;
  std::transform(kOutline.begin(), kOutline.end(), points.begin(), [scale](Vec v) {
    return Vec{to_pixel(v.x) * scale, to_pixel(v.y) * scale};
  });
  // At scale 1 full colour reaches 0.64 pixels from the line, then fades over one more; at scale 2
  // the reach is 2.28, so 1.28 plus the same fade.
  const float reach = 1.64f + 0.64f * (scale - 1.0f);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Vec centre{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
      // The last point is not joined to the first, which leaves the lower left corner open. Taking
      // the minimum before blending keeps joints from being painted twice.
      float nearest = INFINITY;
      for (std::size_t i = 0; i + 1 < points.size(); ++i)
        nearest = std::min(nearest, segment_distance(centre, points[i], points[i + 1]));
      const float coverage = std::clamp(reach - nearest, 0.0f, 1.0f);
      if (coverage > 0) blend(&image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4], colour, coverage);
    }
  }
}

void draw_bars(TrayImage& image, float scale) {
  const float bottom = to_pixel(37.5f) * scale;
  for (std::size_t i = 0; i < kBars.size(); ++i) {
    const float step = 7.0f * static_cast<float>(i);
    const float left = to_pixel(11.25f + step) * scale;
    const float right = to_pixel(15.75f + step) * scale;
    const float top = to_pixel(37.5f - 24.5f * kBars[i].height) * scale;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const float px = static_cast<float>(x) + 0.5f;
        const float py = static_cast<float>(y) + 0.5f;
        const float dx = std::max({left - px, px - right, 0.0f});
        const float dy = std::max({top - py, py - bottom, 0.0f});
        // Inside a bar the distance is zero, so coverage peaks at 0.8 times the opacity: 0.272 for
        // the first bar, 0.8 for the last.
        const float coverage = std::clamp(0.8f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f) * kBars[i].opacity;
        if (coverage > 0) blend(&image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4], kBarColour, coverage);
      }
    }
  }
}

}  // namespace

bool is_dark_theme(std::string_view theme) { return theme == "dark"; }

TrayImage render_mark(int size, bool dark) {
  if (size <= 0) return TrayImage{};
  TrayImage image{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0)};
  const float scale = static_cast<float>(size) / static_cast<float>(kTrayIconSize);
  draw_outline(image, dark ? kDarkOutline : kLightOutline, scale);
  draw_bars(image, scale);
  return image;
}

TrayImage render_tray_icon(bool dark) { return render_mark(kTrayIconSize, dark); }

}  // namespace ondra::shell
