#pragma once
// The fixed record the desktop shell is built from: identity, the two windows, the pages'
// content security policy, the opener's address scope and the embedded page. Built once at
// start-up, immutable afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/assets.hpp"

namespace ondra::shell {

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // key of the entry page, without the leading "/"
  Size size;         // inner size in logical pixels
  std::optional<Size> min_size;
  bool centered = false;
  bool visible = false;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool file_drop = false;
  bool remember_geometry = false;  // size and maximized state across runs
};

// The windows' default icon: the application icon at 32 x 32, straight RGBA, rows top down.
inline constexpr int kWindowIconSize = 32;

struct AppConfig {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;
  std::string description;
  std::string package_name;
  std::vector<WindowConfig> windows;  // in creation order
  // One directive a text: its name, then its sources, separated by spaces.
  std::vector<std::string> security_policy;
  // Address patterns the opener accepts: "scheme:*" or "scheme://*".
  std::vector<std::string> opener_scope;
  std::vector<std::uint8_t> window_icon_rgba;  // kWindowIconSize squared pixels, 4 bytes each
  AssetTable assets;
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Fails only when a fixed value does not parse.
core::Result<AppConfig> build_app_config(const AssetTable& assets);

// True when the address's scheme is one the opener may hand to the system.
bool opener_allows(const std::vector<std::string>& scope, std::string_view url);

}  // namespace ondra::shell
