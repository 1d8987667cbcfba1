#include "platform/directory_listing.hpp"

#include "core/files.hpp"
#include "platform/windows/system_error.hpp"

namespace ondra::platform {

namespace {

std::uint64_t joined(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

bool names_nothing(const std::string& path) { return path.empty() || path.find('\0') != std::string::npos; }

bool is_dot_or_dot_dot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// A directory's own size is not listed; a reparse point's tag comes with the listing.
EntryMetadata metadata_from_find(const WIN32_FIND_DATAW& found) {
  EntryMetadata metadata;
  metadata.attributes = found.dwFileAttributes;
  if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) metadata.reparse_tag = found.dwReserved0;
  if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) metadata.size = joined(found.nFileSizeHigh, found.nFileSizeLow);
  metadata.last_write_file_time = joined(found.ftLastWriteTime.dwHighDateTime, found.ftLastWriteTime.dwLowDateTime);
  return metadata;
}

class WindowsDirectoryReader final : public DirectoryReader {
 public:
  bool exists(const std::string& path) override {
    return !names_nothing(path) && ::GetFileAttributesW(windows::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::optional<EntryMetadata> read_metadata(const std::string& path) override {
    if (names_nothing(path)) return std::nullopt;
    const std::wstring native = windows::wide(path);
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(native.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      ::FindClose(search);
      return metadata_from_find(found);
    }
    // A drive's root ("C:\") has no entry of its own to find.
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!::GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &attributes)) return std::nullopt;
    EntryMetadata metadata;
    metadata.attributes = attributes.dwFileAttributes;
    metadata.last_write_file_time =
        joined(attributes.ftLastWriteTime.dwHighDateTime, attributes.ftLastWriteTime.dwLowDateTime);
    return metadata;
  }

  bool list_directory(const std::string& path, std::vector<DirectoryEntry>& entries) override {
    entries.clear();
    if (names_nothing(path)) return false;
    std::wstring pattern = windows::wide(path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
      if (is_dot_or_dot_dot(found.cFileName)) continue;
      entries.push_back(DirectoryEntry{core::path_to_utf8(found.cFileName), metadata_from_find(found)});
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return true;
  }

  // Names come from the listing already as UTF-8.
  std::string display_text(std::string_view native) override { return std::string(native); }
};

}  // namespace

DirectoryReader& system_directory_reader() {
  static WindowsDirectoryReader reader;
  return reader;
}

}  // namespace ondra::platform
