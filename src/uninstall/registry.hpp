#pragma once
// The uninstaller's layer over the registry facility: keys opened in a hive and an explicit
// view and closed when their owner goes out of scope, string and DWORD values read the way
// every record reads them, subkeys listed, keys tested and deleted with their subtree; and
// the location id ("HKLM|SOFTWARE\...|64") that names one key across commands.
// Failures are empty results or the raw Windows code; callers word the message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.hpp"

namespace ondra::uninstall {

using platform::Registry;
using platform::RegistryHive;
using platform::RegistryView;

std::string_view hive_text(RegistryHive hive);
std::string_view view_text(RegistryView view);

struct RegistryLocation {
  RegistryHive hive = RegistryHive::hklm;
  RegistryView view = RegistryView::bits64;
  std::string path;  // below the hive root, backslash-separated, never empty

  bool operator==(const RegistryLocation&) const = default;
};

// Hive text, "|", the path as used, "|", view text. A path holding "|" does not parse back.
std::string registry_location_id(RegistryHive hive, std::string_view path, RegistryView view);

std::optional<RegistryHive> parse_registry_hive(std::string_view text);
std::optional<RegistryLocation> parse_registry_location(std::string_view id);

// An open key, closed when it is destroyed.
class RegistryKey {
 public:
  RegistryKey(Registry& registry, platform::RegistryKeyHandle handle) : registry_(&registry), handle_(handle) {}
  RegistryKey(RegistryKey&& other) noexcept : registry_(other.registry_), handle_(std::exchange(other.handle_, 0)) {}
  RegistryKey& operator=(RegistryKey&&) = delete;
  RegistryKey(const RegistryKey&) = delete;
  ~RegistryKey();

  Registry& registry() const { return *registry_; }
  platform::RegistryKeyHandle handle() const { return handle_; }

 private:
  Registry* registry_;
  platform::RegistryKeyHandle handle_;
};

struct RegistryKeyOpen {
  std::optional<RegistryKey> key;
  std::uint32_t code = platform::kRegistryOk;  // the failure code when there is no key
};

// Opens with KEY_READ and the view's flag; an empty path opens the hive root.
RegistryKeyOpen open_registry_key(Registry& registry, RegistryHive hive, std::string_view path, RegistryView view);

// False on any failure to open for reading, whatever the code.
bool registry_key_exists(Registry& registry, RegistryHive hive, std::string_view path, RegistryView view);

// REG_SZ or REG_EXPAND_SZ (unexpanded), trimmed of NULs and white space at both ends;
// nothing when missing, of another type, or blank.
std::optional<std::string> read_registry_string(const RegistryKey& key, std::string_view name);

// REG_DWORD only.
std::optional<std::uint32_t> read_registry_dword(const RegistryKey& key, std::string_view name);

struct RegistrySubkeys {
  std::vector<std::string> names;  // in index order, when code is 0
  std::uint32_t code = platform::kRegistryOk;
};
RegistrySubkeys list_registry_subkeys(const RegistryKey& key);

// The names of the key's values, the default value's as an empty name, in index order.
RegistrySubkeys list_registry_value_names(const RegistryKey& key);

// (parent path, leaf name) after trailing backslashes are removed; nothing without a
// backslash or with an empty leaf.
std::optional<std::pair<std::string, std::string>> split_registry_key_path(std::string_view path);

// Deletes the key and its subtree through its parent opened with full access. 0, or the
// Windows code (2 for a path without a parent, a missing parent or a missing key).
std::uint32_t delete_registry_tree(Registry& registry, RegistryHive hive, std::string_view path, RegistryView view);

}  // namespace ondra::uninstall
