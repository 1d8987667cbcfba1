#include "core/os/file_system.hpp"

#include <string>

#include "core/os/windows/system_error.hpp"
#include "core/time.hpp"

namespace ondra::core::os {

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

bool is_reparse_point(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

core::Status write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD wanted = bytes.size() < kChunk ? static_cast<DWORD>(bytes.size()) : kChunk;
    if (!::WriteFile(file, bytes.data(), wanted, &written, nullptr)) return core::fail(last_error_text());
    bytes.remove_prefix(written);
  }
  return core::ok_status();
}

// The data folder lies in the user's profile, whose permissions already keep others out; a
// junction or link in its place is refused, so nothing is written where it leads.
core::Status check_folder(const fs::path& folder) {
  const fs::path named = folder.empty() ? fs::path(L".") : folder;
  const DWORD attributes = ::GetFileAttributesW(named.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return core::fail(last_error_text());
  if (is_reparse_point(attributes)) return core::fail(core::data_folder_is_link_text(folder));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return core::fail(windows::error_text(ERROR_DIRECTORY));
  return core::ok_status();
}

// Renames whatever is at `path` (a link or junction as itself) to a sibling that names the
// moment it was set aside, never replacing anything already there.
core::Status set_aside(const fs::path& path) {
  fs::path stem = path;
  stem += L".posto-de-lado-" + std::to_wstring(core::now_unix_ms());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path aside = stem;
    if (attempt > 0) aside += L"-" + std::to_wstring(attempt);
    if (::MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return core::ok_status();
    const DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) return core::fail(windows::error_text(code));
  }
  return core::fail(windows::error_text(ERROR_ALREADY_EXISTS));
}

// Takes away a file or link left at `path`, as itself (a junction or folder link is removed,
// never what it leads to). A real folder there, or anything that cannot be deleted, is set
// aside under a sibling name, never entered nor deleted, so it never blocks the save.
core::Status clear_name(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return core::ok_status();
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder && !is_reparse_point(attributes)) return set_aside(path);
  if (folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str())) return core::ok_status();
  if (::GetLastError() == ERROR_FILE_NOT_FOUND) return core::ok_status();
  return set_aside(path);
}

// A new file made here: CREATE_NEW never opens what lies at the name, and a reparse point
// there is never followed.
core::Status create_and_write(const fs::path& temporary, std::string_view bytes) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (core::Status cleared = clear_name(temporary); !cleared) return cleared;
    FileHandle file{::CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      return core::fail(windows::error_text(code));
    }
    if (core::Status written = write_all(file.handle, bytes); !written) return written;
    if (!::FlushFileBuffers(file.handle)) return core::fail(last_error_text());
    return core::ok_status();
  }
  return core::fail(windows::error_text(ERROR_FILE_EXISTS));
}

core::Status save_checked(const fs::path& path, std::string_view bytes, const core::SaveSteps& steps) {
  fs::path temporary = path;
  temporary += L".tmp";
  if (core::Status written = create_and_write(temporary, bytes); !written) {
    ::DeleteFileW(temporary.c_str());
    return core::fail(std::string(steps.writing_failed) + written.error());
  }
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string failure = last_error_text();
    if (!steps.keep_temporary_after_failed_rename) ::DeleteFileW(temporary.c_str());
    return core::fail(std::string(steps.renaming_failed) + failure);
  }
  return core::ok_status();
}

// Only a plain file on the disk with one name is appended to; the handle is opened on a
// reparse point itself, so a link is seen as one rather than followed.
bool is_appendable(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info)) return false;
  const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  return (info.dwFileAttributes & refused) == 0 && info.nNumberOfLinks == 1;
}

enum class Found { missing, planted, ours };

struct AppendOutcome {
  Found found = Found::missing;
  std::string failure;
  core::Status status() const { return failure.empty() ? core::ok_status() : core::fail(failure); }
};

// Appends when the file is appendable; the handle is closed on return, so what is not can be
// set aside.
AppendOutcome append_if_ours(const fs::path& path, std::string_view bytes) {
  FileHandle file{::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return {};
    if (code == ERROR_ACCESS_DENIED) return {Found::planted, {}};
    return {Found::missing, windows::error_text(code)};
  }
  if (!is_appendable(file.handle)) return {Found::planted, {}};
  core::Status written = write_all(file.handle, bytes);
  return {Found::ours, written ? std::string() : written.error()};
}

// Opens a file on a disk (never a pipe, a device, a folder or, unless asked, a link) into
// `file` and answers its size.
core::Result<std::uint64_t> open_regular_file(const fs::path& path, bool follow_link, FileHandle& file) {
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  file.handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, flags, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE) return core::fail(last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return core::fail(std::string(core::kNotARegularFileText));
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

}  // namespace

core::Result<std::string> read_whole_file(const fs::path& path, std::uint64_t max_bytes, bool follow_link,
                                          void (*prepare_buffer)(void*, std::size_t)) {
  FileHandle file{INVALID_HANDLE_VALUE};
  auto opened = open_regular_file(path, follow_link, file);
  if (!opened) return core::fail(opened.error());
  const std::uint64_t size = *opened;
  if (size > max_bytes) return core::fail(std::string(core::kFileTooLargeText));
  std::string content;
  if (size > 0) {
    content.reserve(static_cast<std::size_t>(size) + 1);
    if (prepare_buffer) prepare_buffer(content.data(), content.capacity());
  }
  std::string buffer(65536, '\0');
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.handle, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
      return core::fail(last_error_text());
    if (read == 0) return content;
    content.append(buffer.data(), read);
    if (content.size() > max_bytes) return core::fail(std::string(core::kFileTooLargeText));
  }
}

core::Result<std::uint64_t> read_file_pieces(const fs::path& path, bool follow_link, std::uint64_t from_end,
                                             const EachPiece& each) {
  FileHandle file{INVALID_HANDLE_VALUE};
  auto opened = open_regular_file(path, follow_link, file);
  if (!opened) return core::fail(opened.error());
  const std::uint64_t size = *opened;
  const std::uint64_t start = from_end > 0 && size > from_end ? size - from_end : 0;
  LARGE_INTEGER offset{};
  offset.QuadPart = static_cast<LONGLONG>(start);
  if (start > 0 && !::SetFilePointerEx(file.handle, offset, nullptr, FILE_BEGIN)) return core::fail(last_error_text());
  std::string buffer(65536, '\0');
  for (std::uint64_t at = start;;) {
    DWORD read = 0;
    if (!::ReadFile(file.handle, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
      return core::fail(last_error_text());
    if (read == 0 || !each(std::string_view(buffer.data(), read), at)) return start;
    at += read;
  }
}

core::Status write_whole_file(const fs::path& path, std::string_view bytes) {
  FileHandle file{::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return core::fail(last_error_text());
  return write_all(file.handle, bytes);
}

core::Status save_whole_file(const fs::path& path, std::string_view bytes, const core::SaveSteps& steps) {
  if (core::Status checked = check_folder(path.parent_path()); !checked)
    return core::fail(std::string(steps.writing_failed) + checked.error());
  return save_checked(path, bytes, steps);
}

core::Status append_to_file(const fs::path& path, std::string_view bytes) {
  if (core::Status checked = check_folder(path.parent_path()); !checked) return checked;
  const AppendOutcome outcome = append_if_ours(path, bytes);
  if (outcome.found == Found::ours || !outcome.failure.empty()) return outcome.status();
  if (outcome.found == Found::planted)
    if (core::Status aside = set_aside(path); !aside) return aside;
  return save_checked(path, bytes, {});
}

core::Status create_private_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return core::fail(core::system_error_text(error));
  return core::ok_status();
}

// The user's own temporary folder (in the user's profile), as Windows programs use.
fs::path default_data_root() {
  std::error_code ignored;
  return fs::temp_directory_path(ignored);
}

}  // namespace ondra::core::os
