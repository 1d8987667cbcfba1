/*
 * Reads, writes and replaces whole files through Windows handles, and creates folders, handing
 * failures back as the system's error text. To change a file without exposing a half-written one,
 * write_whole_file with flush fills a second file and replace_file then moves it over the target:
 * in that order the bytes are on disk before the name changes.
 */
#include "platform/file_system.hpp"

#include "platform/windows/system_error.hpp"

namespace ondra::platform {

namespace fs = std::filesystem;
using windows::last_error_text;

namespace {

// Closes the handle when it goes out of scope.
struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

constexpr DWORD kChunk = 1 << 20;

}  // namespace

core::Result<std::string> read_whole_file(const fs::path& path) {
  // Sharing all three accesses lets others write, rename or delete the file while it is being
  // read.
  FileHandle file{::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return core::fail(last_error_text());
  std::string content;
  std::string buffer(65536, '\0');
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.handle, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
      return core::fail(last_error_text());
    // A successful read of zero bytes marks the end of the file, so an empty file gives an empty
    // string.
    if (read == 0) return content;
    content.append(buffer.data(), read);
  }
}

// CREATE_ALWAYS empties an existing file first, so its old content is gone even when a later write
// fails.
core::Status write_whole_file(const fs::path& path, std::string_view bytes, bool flush) {
  // The data folder lies in the user's profile, whose permissions already keep others out.
  FileHandle file{::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return core::fail(last_error_text());
  while (!bytes.empty()) {
    DWORD written = 0;
    // Sizes are compared before the cast, so a length beyond DWORD is not truncated. For example,
    // 2,621,440 bytes go out as 1,048,576 twice, then 524,288.
    const DWORD wanted = bytes.size() < kChunk ? static_cast<DWORD>(bytes.size()) : kChunk;
    if (!::WriteFile(file.handle, bytes.data(), wanted, &written, nullptr)) return core::fail(last_error_text());
    bytes.remove_prefix(written);
  }
  if (flush && !::FlushFileBuffers(file.handle)) return core::fail(last_error_text());
  return core::ok_status();
}

core::Status replace_file(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return core::fail(last_error_text());
  return core::ok_status();
}

core::Status create_private_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  // The error code decides, because create_directories also returns false when the folder already
  // exists.
  if (error) return core::fail(core::system_error_text(error));
  return core::ok_status();
}

// The user's own temporary folder (in the user's profile), as Windows programs use.
fs::path default_data_root() {
  std::error_code ignored;
  // On failure this gives an empty path.
  return fs::temp_directory_path(ignored);
}

}  // namespace ondra::platform
