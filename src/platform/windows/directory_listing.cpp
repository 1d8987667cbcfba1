/*
 * Answers whether a path exists, what metadata one entry has and what a folder holds, through one
 * reader shared by the whole process. Each of these path queries first turns away paths that can
 * name no item. Single entries and listings normally both take their metadata from find data, so
 * the two agree on attributes, reparse tag, size and write time.
 */
#include "platform/directory_listing.hpp"

#include "core/files.hpp"
#include "platform/windows/find_files.hpp"

namespace ondra::platform {

namespace {

// Windows reads a path up to its first NUL, so "C:\a", a NUL and "b" would otherwise answer for
// "C:\a".
bool names_nothing(const std::string& path) {
  return path.empty() || path.find('\0') != std::string::npos || windows::last_level_has_wildcard(path);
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
    // The find describes a link itself, not its target, and brings the reparse tag that
    // GetFileAttributesExW does not report.
    HANDLE search = ::FindFirstFileExW(native.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      ::FindClose(search);
      return windows::metadata_from_find(found);
    }
    // A drive's root ("C:\") has no entry of its own to find.
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!::GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &attributes)) return std::nullopt;
    EntryMetadata metadata;
    metadata.attributes = attributes.dwFileAttributes;
    metadata.last_write_file_time =
        windows::joined(attributes.ftLastWriteTime.dwHighDateTime, attributes.ftLastWriteTime.dwLowDateTime);
    return metadata;
  }

  Listing list_directory(const std::string& path, std::vector<DirectoryEntry>& entries,
                         const ListingBudget& budget) override {
    entries.clear();
    if (names_nothing(path)) return {};
    // Below a root a folder that became a junction or link since its parent was listed is
    // not entered.
    if (!budget.follow_final_link) {
      const auto own = read_metadata(path);
      if (own && own->is_name_surrogate()) return {};
    }
    bool cut = false;
    // The budget is asked only once a further entry has been found, so a folder that ends first is
    // not marked as cut. Entries taken before the refusal stay in the list.
    const DWORD outcome = windows::for_each_found(path, [&](const WIN32_FIND_DATAW& found) {
      if (!budget.allows(entries.size())) {
        cut = true;
        return false;
      }
      entries.push_back(DirectoryEntry{core::path_to_utf8(found.cFileName), windows::metadata_from_find(found)});
      return true;
    });
    // A cut listing still counts as read, since stopping early leaves the outcome at
    // ERROR_SUCCESS.
    return {outcome == ERROR_SUCCESS, cut};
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
