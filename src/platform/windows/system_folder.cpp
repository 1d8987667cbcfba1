#include "platform/system_folder.hpp"

#include "core/files.hpp"
#include "platform/windows/system_error.hpp"

namespace ondra::platform {

namespace {

std::optional<std::wstring> system_directory() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) return std::nullopt;
    if (length < folder.size()) {
      folder.resize(length);
      return folder;
    }
    folder.resize(length);
  }
}

// Only a plain file name: anything that could climb out of the folder or act as a pattern
// names no file there.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:*?\"<>|", 0) == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

// The file system compares the name without regard to case; the answer carries the name as
// the folder holds it.
std::optional<std::filesystem::path> find_in_system_folder(std::string_view file_name) {
  if (!is_plain_file_name(file_name)) return std::nullopt;
  const auto folder = system_directory();
  if (!folder) return std::nullopt;
  const std::filesystem::path wanted = std::filesystem::path(*folder) / core::path_from_utf8(file_name);
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(wanted.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  ::FindClose(search);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return std::filesystem::path(*folder) / found.cFileName;
}

}  // namespace ondra::platform
