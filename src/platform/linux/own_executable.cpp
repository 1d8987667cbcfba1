/*
 * Finds the running program's path by resolving the /proc/self/exe link, giving the system's error
 * text when the link cannot be read.
 */
#include "platform/own_executable.hpp"

#include <filesystem>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"

namespace ondra::platform {

core::Result<std::string> own_executable_path() {
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return core::fail(core::system_error_text(error));
  return core::utf8_lossy(core::path_to_utf8(target));
}

}  // namespace ondra::platform
