/*
 * Reads, lists and deletes registry keys through the platform's Registry interface, and converts
 * between a key's location and its text id. Opening yields a RegistryKey that owns the handle, and
 * the readers and listers borrow that key. Stored text passes through one decoder that makes
 * UTF-8, strips padding and turns blank text into no value, so callers need not test for empty
 * strings. The view flag is given when a key is opened; later calls on the handle do not repeat
 * it.
 */
#include "uninstall/registry.hpp"

#include <span>

#include "core/text.hpp"

namespace ondra::uninstall {

namespace {

// Windows limits a key name to 255 characters, so this leaves ample room.
constexpr std::uint32_t kSubkeyNameCapacity = 512;
// Value names can be longer than key names (up to 16,383 characters).
constexpr std::uint32_t kValueNameCapacity = 16'383;

// Registry text is stored with its terminating NULs, and some installers pad it.
std::string trim_nuls_and_space(std::string_view text) {
  // NULs and white space can alternate, so both are stripped until a pass changes nothing. "App\0
  // \0" becomes "App\0" in the first pass and "App" in the second; the third finds the length
  // unchanged and returns.
  for (;;) {
    const std::size_t before = text.size();
    while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    text = core::trim(text);
    if (text.size() == before) return std::string(text);
  }
}

std::optional<std::string> decode_registry_text(std::u16string_view units) {
  std::string text = trim_nuls_and_space(core::utf16_to_utf8(units));
  if (text.empty()) return std::nullopt;
  return text;
}

// Stored text is little-endian UTF-16; an odd last byte is no whole unit.
std::u16string utf16_units(std::span<const std::uint8_t> bytes) {
  // The division drops an odd last byte: 5 bytes make 2 units. The low byte comes first, so 0x41
  // 0x00 is "A".
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return units;
}

}  // namespace

std::string_view hive_text(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::hklm:
      return "HKLM";
    case RegistryHive::hkcu:
      return "HKCU";
    case RegistryHive::hku:
      return "HKU";
  }
  // Reached only by a value outside the enumeration.
  return "HKLM";
}

std::string_view view_text(RegistryView view) { return view == RegistryView::bits64 ? "64" : "32"; }

// The result is also compared as plain text, so the same key written with another letter case
// gives a different id.
std::string registry_location_id(RegistryHive hive, std::string_view path, RegistryView view) {
  std::string id(hive_text(hive));
  id += '|';
  id += path;
  id += '|';
  id += view_text(view);
  return id;
}

// Accepts the short names `hive_text` writes and the long Windows names, in any ASCII letter case.
std::optional<RegistryHive> parse_registry_hive(std::string_view text) {
  const std::string name = core::to_lower_ascii(core::trim(text));
  if (name == "hklm" || name == "hkey_local_machine") return RegistryHive::hklm;
  if (name == "hkcu" || name == "hkey_current_user") return RegistryHive::hkcu;
  if (name == "hku" || name == "hkey_users") return RegistryHive::hku;
  return std::nullopt;
}

std::optional<RegistryLocation> parse_registry_location(std::string_view id) {
  const std::size_t first = id.find('|');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = id.find('|', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // A third bar ends the view, and what follows it is ignored: "HKLM|SOFTWARE\X|64|Name" still
  // gives the 64-bit key SOFTWARE\X.
  const std::size_t third = id.find('|', second + 1);
  auto hive = parse_registry_hive(id.substr(0, first));
  const std::string_view path = id.substr(first + 1, second - first - 1);
  const std::string_view view =
      core::trim(id.substr(second + 1, third == std::string_view::npos ? id.npos : third - second - 1));
  if (!hive || path.empty()) return std::nullopt;
  if (view == "64") return RegistryLocation{*hive, RegistryView::bits64, std::string(path)};
  if (view == "32") return RegistryLocation{*hive, RegistryView::bits32, std::string(path)};
  return std::nullopt;
}

RegistryKey::~RegistryKey() {
  // A moved-from key holds 0, so a handle passed along by moves is closed once, by its last owner.
  if (handle_ != 0) registry_->close_key(handle_);
}

RegistryKeyOpen open_registry_key(Registry& registry, RegistryHive hive, std::string_view path, RegistryView view) {
  const auto opened =
      registry.open_key(hive, core::utf8_to_utf16(path), platform::kKeyRead | platform::view_flag(view));
  if (opened.code != platform::kRegistryOk) return {std::nullopt, opened.code};
  return {RegistryKey(registry, opened.handle), platform::kRegistryOk};
}

bool registry_key_exists(Registry& registry, RegistryHive hive, std::string_view path, RegistryView view) {
  return open_registry_key(registry, hive, path, view).key.has_value();
}

std::optional<std::string> read_registry_string(const RegistryKey& key, std::string_view name) {
  const std::u16string value_name = core::utf8_to_utf16(name);
  // The first query passes no buffer and only learns the size; the second fetches the bytes. The
  // value can change in between, so the second result is checked again.
  const auto size = key.registry().query_value(key.handle(), value_name, std::nullopt);
  if (size.code != platform::kRegistryOk || size.size == 0) return std::nullopt;
  std::vector<std::uint8_t> buffer(size.size, 0);
  const auto read = key.registry().query_value(key.handle(), value_name, std::span<std::uint8_t>(buffer));
  if (read.code != platform::kRegistryOk) return std::nullopt;
  if (read.type != platform::kRegSz && read.type != platform::kRegExpandSz) return std::nullopt;
  // Only the bytes the second read reports are decoded, and never more than the buffer holds, so a
  // value that shrank leaves no stale tail.
  return decode_registry_text(
      utf16_units(std::span<const std::uint8_t>(buffer.data(), std::min<std::size_t>(read.size, buffer.size()))));
}

std::optional<std::uint32_t> read_registry_dword(const RegistryKey& key, std::string_view name) {
  std::uint8_t buffer[4] = {0, 0, 0, 0};
  const auto read =
      key.registry().query_value(key.handle(), core::utf8_to_utf16(name), std::span<std::uint8_t>(buffer));
  if (read.code != platform::kRegistryOk || read.type != platform::kRegDword) return std::nullopt;
  // Low byte first: 0x10 0x27 0x00 0x00 is 16 + 39 * 256 = 10000. The top byte is made unsigned
  // before its shift, since 24 places would push its high bit into the sign of an int.
  return static_cast<std::uint32_t>(buffer[0] | (buffer[1] << 8) | (buffer[2] << 16)) |
         (static_cast<std::uint32_t>(buffer[3]) << 24);
}

RegistrySubkeys list_registry_subkeys(const RegistryKey& key) {
  RegistrySubkeys list;
  for (std::uint32_t index = 0;; ++index) {
    auto read = key.registry().enum_subkey(key.handle(), index, kSubkeyNameCapacity);
    if (read.code == platform::kErrorNoMoreItems) return list;
    // A failure part way drops the names already gathered, so a caller never takes half a list for
    // a whole one. Indexes shift when subkeys are deleted, so finish listing before deleting.
    if (read.code != platform::kRegistryOk) return {{}, read.code};
    if (read.name.empty()) continue;
    if (auto name = decode_registry_text(read.name)) list.names.push_back(std::move(*name));
  }
}

RegistrySubkeys list_registry_value_names(const RegistryKey& key) {
  RegistrySubkeys list;
  for (std::uint32_t index = 0;; ++index) {
    auto read = key.registry().enum_value(key.handle(), index, kValueNameCapacity);
    if (read.code == platform::kErrorNoMoreItems) return list;
    if (read.code != platform::kRegistryOk) return {{}, read.code};
    if (auto name = decode_registry_text(read.name)) list.names.push_back(std::move(*name));
  }
}

// "SOFTWARE\Vendor\App\" gives "SOFTWARE\Vendor" and "App". A single level such as "SOFTWARE" has
// no parent part and gives nothing.
std::optional<std::pair<std::string, std::string>> split_registry_key_path(std::string_view path) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  const std::size_t last = path.rfind('\\');
  if (last == std::string_view::npos || last + 1 == path.size()) return std::nullopt;
  return std::pair{std::string(path.substr(0, last)), std::string(path.substr(last + 1))};
}

std::uint32_t delete_registry_tree(Registry& registry, RegistryHive hive, std::string_view path, RegistryView view) {
  const auto parts = split_registry_key_path(path);
  if (!parts) return platform::kErrorFileNotFound;
  const auto parent =
      registry.open_key(hive, core::utf8_to_utf16(parts->first), platform::kKeyAllAccess | platform::view_flag(view));
  if (parent.code != platform::kRegistryOk) return parent.code;
  // Takes over the parent's handle only once the open has succeeded, and closes it after the
  // deletion below has returned its code.
  const RegistryKey closer(registry, parent.handle);
  // The leaf is named relative to the parent, so it is looked up in the view the parent was opened
  // with.
  return registry.delete_tree(parent.handle, core::utf8_to_utf16(parts->second));
}

}  // namespace ondra::uninstall
