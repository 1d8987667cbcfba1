#include "core/os/environment.hpp"

#include <cstdlib>

namespace ondra::core::os {

// Linux keeps the environment as bytes; they are handed over as they are.
std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace ondra::core::os
