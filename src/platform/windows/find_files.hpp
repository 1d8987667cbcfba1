#pragma once
// Folder listings through FindFirstFileExW, shared by the disk walk's reader and the residue
// cleanup's files: each entry with the attributes, reparse tag, size and last write time that
// the listing itself reports.

#include <string>
#include <string_view>
#include <type_traits>

#include "platform/directory_listing.hpp"
#include "platform/windows/system_error.hpp"

namespace ondra::platform::windows {

inline std::uint64_t joined(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

// A directory's own size is not listed; a reparse point's tag comes with the listing.
inline EntryMetadata metadata_from_find(const WIN32_FIND_DATAW& found) {
  EntryMetadata metadata;
  metadata.attributes = found.dwFileAttributes;
  if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) metadata.reparse_tag = found.dwReserved0;
  if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    metadata.size = joined(found.nFileSizeHigh, found.nFileSizeLow);
  metadata.last_write_file_time = joined(found.ftLastWriteTime.dwHighDateTime, found.ftLastWriteTime.dwLowDateTime);
  return metadata;
}

inline bool is_dot_or_dot_dot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// FindFirstFileExW reads '*' and '?' in a path's last level as a pattern, which no name can
// hold: such a path names nothing rather than the first item that matches.
inline bool last_level_has_wildcard(std::string_view path) {
  const std::size_t level = path.find_last_of("\\/");
  return path.find_first_of("*?", level == std::string_view::npos ? 0 : level + 1) != std::string_view::npos;
}

// Calls `each` with every entry of the folder ("." and ".." left out) in the order the file
// system gives them. Answers 0, or the Windows code of a listing that could not start; a
// folder without a single entry (a drive's empty root) lists as empty. An `each` that answers
// a bool ends the listing by answering false.
template <typename Each>
DWORD for_each_found(const std::string& folder, Each&& each) {
  std::wstring pattern = wide(folder);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : code;
  }
  do {
    if (is_dot_or_dot_dot(found.cFileName)) continue;
    if constexpr (std::is_same_v<std::invoke_result_t<Each&, const WIN32_FIND_DATAW&>, bool>) {
      if (!each(found)) break;
    } else {
      each(found);
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return ERROR_SUCCESS;
}

}  // namespace ondra::platform::windows
