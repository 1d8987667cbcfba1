#pragma once
// Remembers a window's size and maximized state across runs in ".window-state.json" in the
// data folder. Position, visibility and decorations are not remembered.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace ondra::platform {

struct WindowGeometry {
  int width = 0;  // logical pixels, the size before any maximizing
  int height = 0;
  bool maximized = false;
};

std::filesystem::path window_state_path();

// Empty when the file or the window's record is missing or invalid.
std::optional<WindowGeometry> load_window_geometry(const std::filesystem::path& file, std::string_view label);

// Replaces the window's record; the file is written whole (temporary sibling, then rename).
core::Status save_window_geometry(const std::filesystem::path& file, std::string_view label,
                                  const WindowGeometry& geometry);

}  // namespace ondra::platform
