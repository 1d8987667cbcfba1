#include "core/numbers.hpp"

#include <cstdio>

#include "core/text.hpp"

namespace ondra::core {

std::string windows_error_text(std::string_view description, std::uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  const auto trimmed = trim(description);
  if (trimmed.empty()) return hex;
  return std::string(trimmed) + " (" + hex + ")";
}

}  // namespace ondra::core
