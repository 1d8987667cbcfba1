#include "platform/system_folder.hpp"

#include <cstdlib>
#include <system_error>

#include "core/text.hpp"

namespace ondra::platform {

std::optional<std::filesystem::path> find_in_system_folder(std::string_view file_name) {
  const char* folder = std::getenv("ONDRA_SYSTEM_FOLDER");
  if (!folder || !*folder || file_name.empty()) return std::nullopt;
  const std::string wanted = core::to_lower_ascii(file_name);
  std::error_code error;
  std::filesystem::directory_iterator entry(folder, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (core::to_lower_ascii(entry->path().filename().string()) == wanted) return entry->path();
  }
  return std::nullopt;
}

}  // namespace ondra::platform
