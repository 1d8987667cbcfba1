/*
 * Keeps a small Windows file tree in memory and answers file questions from it. A test lays items
 * out by path; each goes into one flat map under its normalized, lower-case path, and a folder
 * holds only the names and keys of its children. Questions about what a path leads to go through
 * resolve(), which follows links, while own_metadata() and the entries of list() describe a link
 * itself. Nothing is cached, so a flag set through at() shows in the next answer.
 */
#pragma once
// Windows files held in memory for the residue analysis tests: folders, files (read-only or
// held open by another process), folders that cannot be listed, file links and folder
// junctions. Names compare without regard to case, as on Windows. Nothing here can be removed: the deletion routine
// works on real folders, so removal tests use a drive map onto a temporary folder.

#include <map>
#include <string>

#include "core/text.hpp"
#include "platform/tree_removal.hpp"
#include "platform/windows_files.hpp"
#include "platform/windows_path.hpp"

namespace ondra::uninstall::testing {

class FakeWindowsFiles final : public platform::WindowsFiles {
 public:
  enum class Kind { folder, file, file_link, junction };
  struct Item {
    Kind kind = Kind::folder;
    std::string name;
    std::uint64_t size = 0;
    bool read_only = false;
    bool in_use = false;
    bool unlistable = false;
    std::string target;                           // links
    std::map<std::string, std::string> children;  // lower-case name -> key
  };

  void folder(const std::string& path) { add(path, item_of(Kind::folder)); }
  void file(const std::string& path, std::uint64_t size = 0) {
    Item item = item_of(Kind::file);
    item.size = size;
    add(path, std::move(item));
  }
  void junction(const std::string& path, const std::string& target) { add(path, item_of(Kind::junction, target)); }
  void file_link(const std::string& path, const std::string& target) { add(path, item_of(Kind::file_link, target)); }
  // Gives the stored item for a test to change, for example to mark a file read-only. Links are
  // not followed, and a path that was not added throws std::out_of_range. The reference survives
  // later additions, because std::map does not move its nodes.
  Item& at(const std::string& path) { return items_.at(key(path)); }
  bool has(const std::string& path) const { return items_.contains(key(path)); }
  int yields = 0;

  // False for a link whose target is missing, although own_metadata() still describes that link.
  bool exists(const std::string& path) override { return resolve(path) != nullptr; }
  bool is_folder(const std::string& path) override {
    const Item* item = resolve(path);
    return item && item->kind == Kind::folder;
  }
  std::optional<platform::EntryMetadata> own_metadata(const std::string& path) override {
    const auto found = items_.find(key(path));
    if (found == items_.end()) return std::nullopt;
    return metadata(found->second);
  }
  // Lists what the path leads to, so a junction shows the children of its target. Entries come in
  // the order of their lower-case names but carry the spelling the test gave them.
  platform::WindowsListing list(const std::string& path) override {
    platform::WindowsListing listing;
    const Item* item = resolve(path);
    if (!item || item->kind != Kind::folder) {
      listing.failure = platform::FileFailure{2, "entity not found"};
    } else if (item->unlistable) {
      listing.failure = platform::FileFailure{5, "permission denied"};
    } else {
      for (const auto& [lower, child] : item->children)
        listing.entries.push_back({items_.at(child).name, metadata(items_.at(child))});
    }
    return listing;
  }
  std::optional<platform::RemovalTarget> removal_target(const std::string&) override { return std::nullopt; }
  // Aliases are declared by the test: alias("C:\\PROGRA~1", "C:\\Program Files").
  void alias(const std::string& short_path, const std::string& long_path) { aliases_[key(short_path)] = long_path; }
  // Applies the aliases in key order, each to the result of the one before. With C:\PROGRA~1
  // declared for C:\Program Files, C:\PROGRA~1\App becomes C:\Program Files\App, while
  // C:\PROGRA~12 stays as it is, because the match must end at a backslash or at the end of the
  // path.
  std::string long_path(const std::string& path) override {
    std::string resolved = platform::normalize_windows_path(path);
    for (const auto& [short_key, long_form] : aliases_) {
      const std::string lower = key(resolved);
      if (lower == short_key || (lower.starts_with(short_key) && lower[short_key.size()] == '\\'))
        resolved = long_form + resolved.substr(short_key.size());
    }
    return resolved;
  }
  // The address of the resolved item serves as the file's number, so a link and its target have
  // the same identity and two separate items differ.
  std::optional<platform::FileIdentity> identity(const std::string& path) override {
    const Item* item = resolve(path);
    if (!item) return std::nullopt;
    return platform::FileIdentity{1, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(item))};
  }
  void yield() override { ++yields; }

 private:
  static Item item_of(Kind kind, std::string target = {}) {
    Item item;
    item.kind = kind;
    item.target = std::move(target);
    return item;
  }
  static std::string key(const std::string& path) {
    return core::to_lower_ascii(platform::normalize_windows_path(path));
  }
  static platform::EntryMetadata metadata(const Item& item) {
    platform::EntryMetadata metadata;
    switch (item.kind) {
      case Kind::folder:
        metadata.attributes = platform::kAttributeDirectory;
        break;
      case Kind::file:
        metadata.attributes = platform::kAttributeArchive | (item.read_only ? platform::kAttributeReadOnly : 0);
        metadata.size = item.size;
        break;
      case Kind::file_link:
        metadata.attributes = platform::kAttributeReparsePoint;
        metadata.reparse_tag = platform::kReparseTagSymlink;
        break;
      case Kind::junction:
        // A junction also carries the directory attribute, which a file link lacks, so the two
        // differ in attributes as well as in tag.
        metadata.attributes = platform::kAttributeDirectory | platform::kAttributeReparsePoint;
        metadata.reparse_tag = platform::kReparseTagMountPoint;
        break;
    }
    return metadata;
  }
  // Only the whole path is looked up: with a junction C:\J to C:\T, C:\J leads to C:\T, but C:\J\x
  // is found only if it was added under that very path.
  const Item* resolve(const std::string& path) const {
    auto found = items_.find(key(path));
    if (found == items_.end()) return nullptr;
    if (found->second.kind == Kind::junction || found->second.kind == Kind::file_link)
      return resolve(found->second.target);
    return &found->second;
  }
  void add(const std::string& path, Item item) {
    const std::string normalized = platform::normalize_windows_path(path);
    item.name = platform::last_windows_level(normalized).value_or(normalized);
    const std::size_t slash = normalized.rfind('\\');
    // In C:\App\Sub the last backslash is at index 6, so C:\App is the parent and is added first
    // when missing. In C:\App it is at index 2: the drive root is not kept as an item, and App is
    // recorded under no parent.
    if (slash != std::string::npos && slash > 2) {
      const std::string parent = normalized.substr(0, slash);
      if (!items_.contains(key(parent))) folder(parent);
      items_.at(key(parent)).children[core::to_lower_ascii(item.name)] = key(normalized);
    }
    // This comes last because the move takes the name used just above. Adding a path again
    // replaces its item whole, children map included.
    items_[key(normalized)] = std::move(item);
  }
  void erase(const std::string& path) {
    const std::string normalized = platform::normalize_windows_path(path);
    const std::size_t slash = normalized.rfind('\\');
    if (slash != std::string::npos && slash > 2)
      if (auto parent = items_.find(key(normalized.substr(0, slash))); parent != items_.end())
        parent->second.children.erase(core::to_lower_ascii(items_.at(key(normalized)).name));
    items_.erase(key(normalized));
  }

  std::map<std::string, Item> items_;
  std::map<std::string, std::string> aliases_;  // lower-case short form -> long form
};

}  // namespace ondra::uninstall::testing
