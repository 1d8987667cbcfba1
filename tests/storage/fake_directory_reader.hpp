#pragma once
// An in-memory file system for the walk: folders, files and links with the sizes and times
// a listing reports, plus the failures a real disk rarely shows on demand (a path whose
// metadata cannot be read, a folder that cannot be listed, times before 1970).

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/directory_listing.hpp"

namespace ondra::storage::testing {

inline constexpr std::uint64_t kFileTimeOf1970 = 116'444'736'000'000'000ULL;
inline constexpr std::uint64_t kFileTimeOf2020 = kFileTimeOf1970 + 1'577'836'800ULL * 10'000'000ULL;

class FakeDirectoryReader : public platform::DirectoryReader {
 public:
  FakeDirectoryReader& folder(const std::string& path, std::uint64_t time = kFileTimeOf2020) {
    return add(path, {platform::kAttributeDirectory, 0, 0, time});
  }
  FakeDirectoryReader& file(const std::string& path, std::uint64_t size, std::uint64_t time = kFileTimeOf2020) {
    return add(path, {platform::kAttributeArchive, 0, size, time});
  }
  // A junction or symbolic link to a folder: listed as a folder that names another item.
  FakeDirectoryReader& link(const std::string& path, std::uint64_t size = 0) {
    return add(path, {platform::kAttributeDirectory | platform::kAttributeReparsePoint, platform::kReparseTagMountPoint,
                      size, kFileTimeOf2020});
  }
  FakeDirectoryReader& unreadable_metadata(const std::string& path) {
    items_[key(path)].metadata_fails = true;
    return *this;
  }
  FakeDirectoryReader& unlistable(const std::string& path) {
    items_[key(path)].listing_fails = true;
    return *this;
  }

  bool exists(const std::string& path) override { return items_.contains(key(path)); }

  std::optional<platform::EntryMetadata> read_metadata(const std::string& path) override {
    const auto it = items_.find(key(path));
    if (it == items_.end() || it->second.metadata_fails) return std::nullopt;
    return it->second.metadata;
  }

  // As the system's reader: the budget is asked before each entry, and a link is listed only
  // as a root that follows it.
  platform::Listing list_directory(const std::string& path, std::vector<platform::DirectoryEntry>& entries,
                                   const platform::ListingBudget& budget) override {
    entries.clear();
    const auto it = items_.find(key(path));
    if (it == items_.end() || it->second.listing_fails) return {};
    if (it->second.metadata.is_name_surrogate() && !budget.follow_final_link) return {};
    for (const std::string& name : it->second.children) {
      if (!budget.allows(entries.size())) return {true, true};
      entries.push_back({name, items_.at(it->first + "/" + name).metadata});
    }
    return {true, false};
  }

  std::string display_text(std::string_view native) override { return std::string(native); }

 protected:
  // Tests name paths with "/"; the walk joins names with the system's separator. Windows
  // gives a rooted path the current drive when it makes it absolute; tests name none.
  static std::string key(std::string path) {
    std::replace(path.begin(), path.end(), platform::kPathSeparator, '/');
#ifdef _WIN32
    if (path.size() > 2 && path[1] == ':' && path[2] == '/') path.erase(0, 2);
#endif
    return path;
  }

 private:
  struct Item {
    platform::EntryMetadata metadata;
    std::vector<std::string> children;  // in listing order
    bool metadata_fails = false;
    bool listing_fails = false;
  };

  FakeDirectoryReader& add(const std::string& given, platform::EntryMetadata metadata) {
    const std::string path = key(given);
    items_[path].metadata = metadata;
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
      items_[path.substr(0, slash)].children.push_back(path.substr(slash + 1));
    return *this;
  }

  std::map<std::string, Item> items_;
};

}  // namespace ondra::storage::testing
