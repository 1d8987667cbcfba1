/*
 * Fills the shell's configuration record from fixed values and decides which addresses the opener
 * accepts. build_app_config parses the version first and fails before filling anything else if it
 * is malformed. opener_allows works on whatever scope it is given, such as the one stored in that
 * record.
 */
#include "shell/app_config.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>

#include "core/text.hpp"

namespace ondra::shell {

// Drawn from the program's mark at build time (tools/make_icons.cpp).
extern const std::uint8_t kDefaultWindowIconRgba[kWindowIconSize * kWindowIconSize * 4];

namespace {

constexpr std::string_view kVersion = "1.0.0";

WindowConfig main_window() {
  WindowConfig window;
  window.label = "main";
  window.title = "Ondra";
  window.page = "index.html";
  window.size = {1200, 780};
  window.min_size = Size{960, 640};
  window.centered = true;
  window.remember_geometry = true;
  return window;
}

// Loads the same page as the main window, so the label is what tells the two apart. No minimum
// size is set and its geometry is not remembered.
WindowConfig flyout_window() {
  WindowConfig window;
  window.label = "tray-flyout";
  window.title = "Ondra — Painel Rápido";
  window.page = "index.html";
  window.size = {390, 740};
  window.decorations = false;
  window.resizable = false;
  window.always_on_top = true;
  window.skip_taskbar = true;
  window.file_drop = true;
  return window;
}

// A specific directive replaces default-src for its kind of resource instead of adding to it,
// which is why img-src and style-src repeat 'self'. Scripts have no directive of their own and
// fall back to default-src.
std::vector<std::string> security_policy() {
  return {
      "default-src 'self' asset:",
      "connect-src ipc: http://ipc.localhost",
      "img-src 'self' asset: http://asset.localhost blob: data:",
      "style-src 'self' 'unsafe-inline'",
  };
}

std::optional<int> parse_number(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text, so "1a" fails, as does a value too large for int.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  // "0" is accepted but "01" is not.
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  return value;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  const std::size_t first = text.find('.');
  const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, first));
  auto minor = parse_number(text.substr(first + 1, second - first - 1));
  auto patch = parse_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return SemanticVersion{*major, *minor, *patch};
}

core::Result<AppConfig> build_app_config(const AssetTable& assets) {
  auto version = parse_semantic_version(kVersion);
  if (!version) return core::fail("the version " + std::string(kVersion) + " is not a semantic version");
  AppConfig config;
  config.product_name = "Ondra";
  config.version = *version;
  config.identifier = "com.brenk.ondra";
  config.description = "Windows health and activity monitor";
  config.package_name = "ondra-windows";
  config.windows = {main_window(), flyout_window()};
  config.security_policy = security_policy();
  config.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  config.assets = assets;
  // Copies 32 x 32 x 4 = 4096 bytes, so the record owns its pixels.
  config.window_icon_rgba.assign(std::begin(kDefaultWindowIconRgba), std::end(kDefaultWindowIconRgba));
  return config;
}

bool opener_allows(const std::vector<std::string>& scope, std::string_view url) {
  // Schemes are case-insensitive; what follows them is matched as written.
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string normalized = core::to_lower_ascii(url.substr(0, colon)) + std::string(url.substr(colon));
  return std::ranges::any_of(scope, [&](const std::string& pattern) {
    const std::string_view prefix = std::string_view(pattern).substr(0, pattern.find('*'));
    return normalized.size() > prefix.size() && normalized.starts_with(prefix);
  });
}

}  // namespace ondra::shell
