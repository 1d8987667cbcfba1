#include "core/os/private_folder.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/system_errors.hpp"

namespace ondra::core::os {

namespace fs = std::filesystem;

core::Result<fs::path> create_private_folder(const fs::path& parent, std::string_view prefix) {
  // mkdtemp makes the folder exclusively, 0700, under random letters.
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return core::fail(core::system_error_text(errno));
  return fs::path(pattern);
}

void remove_private_folder(const fs::path& folder, const fs::path& file) {
  ::unlink(file.c_str());  // a link in its place goes as a link
  ::rmdir(folder.c_str());
}

}  // namespace ondra::core::os
