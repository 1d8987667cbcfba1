#include "core/files.hpp"

#include <cstring>
#include <type_traits>

#include "core/text.hpp"

#include "platform/environment.hpp"
#include "platform/file_system.hpp"

namespace ondra::core {

namespace fs = std::filesystem;

fs::path app_data_dir() {
  if (auto local = platform::environment_variable("LOCALAPPDATA")) return path_from_utf8(*local) / "Ondra";
  return platform::default_data_root() / "Ondra";
}

namespace {

// Where paths are UTF-16 (Windows) the conversion is core's own codec, which replaces what
// cannot be converted rather than throwing; elsewhere a path is the system's bytes as they
// are. Templates, so that only the branch for this system's paths is compiled.
template <class Native>
Native native_from_utf8(std::string_view utf8) {
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    const std::u16string wide = utf8_to_utf16(utf8);
    return Native(wide.begin(), wide.end());
  } else {
    return Native(utf8);
  }
}

template <class Native>
std::string utf8_from_native(const Native& native) {
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    return utf16_to_utf8(std::u16string(native.begin(), native.end()));
  } else {
    return native;
  }
}

}  // namespace

fs::path path_from_utf8(std::string_view utf8) { return native_from_utf8<fs::path::string_type>(utf8); }

std::string path_to_utf8(const fs::path& path) { return utf8_from_native(path.native()); }

std::string system_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string system_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

Result<std::string> read_file(const fs::path& path) { return platform::read_whole_file(path); }

Status create_folders(const fs::path& folder) { return platform::create_private_folders(folder); }

Status write_file(const fs::path& path, std::string_view bytes) {
  return platform::write_whole_file(path, bytes, false);
}

Status write_file_flushed(const fs::path& path, std::string_view bytes) {
  return platform::write_whole_file(path, bytes, true);
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  fs::path temporary = path;
  temporary += ".tmp";
  Status written = write_file_flushed(temporary, bytes);
  if (written) written = platform::replace_file(temporary, path);
  if (!written) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
  return written;
}

}  // namespace ondra::core
