/*
 * Carries out registry work for portable code: opening keys, reading values, enumerating names and
 * deleting trees. Counted UTF-16 names become NUL-terminated wide strings on the way in, and keys
 * travel as plain integers that are turned back into HKEYs for each call. Failures come back as
 * Win32 codes in the results. A key obtained from `open_key` stays open until the caller passes it
 * to `close_key`, as nothing here tracks it.
 */
#include "platform/registry.hpp"

#include <windows.h>

#include <vector>

namespace ondra::platform {

namespace {

HKEY root_of(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::hklm:
      return HKEY_LOCAL_MACHINE;
    case RegistryHive::hkcu:
      return HKEY_CURRENT_USER;
    case RegistryHive::hku:
      break;
  }
  // Outside the switch so that every path returns a root; `hku` arrives here by its break.
  return HKEY_USERS;
}

HKEY key_of(RegistryKeyHandle handle) { return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(handle)); }

RegistryKeyHandle handle_of(HKEY key) { return static_cast<RegistryKeyHandle>(reinterpret_cast<std::uintptr_t>(key)); }

// Registry names are counted UTF-16 text; the calls take them NUL-terminated, so a name
// holding a NUL would reach another key: no such key or value can exist.
bool holds_nul(std::u16string_view name) { return name.find(u'\0') != std::u16string_view::npos; }

// Copies unit for unit, which works because wchar_t is 16 bits wide on Windows; `c_str()` then
// supplies the terminator.
std::wstring terminated(std::u16string_view name) { return std::wstring(name.begin(), name.end()); }

// RegDeleteTreeW of an empty name empties the parent key itself.
bool names_no_subkey(std::u16string_view name) { return name.find_first_not_of(u'\\') == std::u16string_view::npos; }

class WindowsRegistry final : public Registry {
 public:
  RegistryOpened open_key(RegistryHive hive, std::u16string_view path, std::uint32_t access) override {
    // Without this check a path of `A`, NUL, `B` would open `A`.
    if (holds_nul(path)) return {kErrorFileNotFound, 0};
    HKEY key = nullptr;
    const LSTATUS code = ::RegOpenKeyExW(root_of(hive), terminated(path).c_str(), 0, access, &key);
    if (code != ERROR_SUCCESS) return {static_cast<std::uint32_t>(code), 0};
    return {kRegistryOk, handle_of(key)};
  }

  void close_key(RegistryKeyHandle key) override { ::RegCloseKey(key_of(key)); }

  RegistryValueRead query_value(RegistryKeyHandle key, std::u16string_view name,
                                std::optional<std::span<std::uint8_t>> buffer) override {
    if (holds_nul(name)) return {kErrorFileNotFound, kRegNone, 0};
    DWORD type = REG_NONE;
    // Sizes are in bytes. Without a buffer the call succeeds and reports the size needed, so a
    // caller can ask first and read afterwards.
    DWORD size = buffer ? static_cast<DWORD>(buffer->size()) : 0;
    const LSTATUS code = ::RegQueryValueExW(key_of(key), terminated(name).c_str(), nullptr, &type,
                                            buffer ? buffer->data() : nullptr, &size);
    return {static_cast<std::uint32_t>(code), type, size};
  }

  RegistrySubkeyRead enum_subkey(RegistryKeyHandle key, std::uint32_t index, std::uint32_t capacity) override {
    std::vector<wchar_t> name(capacity, L'\0');
    // On input the length counts the terminator, on output it does not: a capacity of 256 takes a
    // name of up to 255 units. A longer name returns the error code and no text.
    DWORD length = capacity;
    const LSTATUS code = ::RegEnumKeyExW(key_of(key), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (code != ERROR_SUCCESS) return {static_cast<std::uint32_t>(code), {}};
    return {kRegistryOk, std::u16string(name.begin(), name.begin() + length)};
  }

  RegistrySubkeyRead enum_value(RegistryKeyHandle key, std::uint32_t index, std::uint32_t capacity) override {
    // Here the terminator's place is added, so `capacity` counts name units alone: 255 gives a
    // buffer of 256.
    std::vector<wchar_t> name(capacity + 1, L'\0');
    DWORD length = capacity + 1;
    const LSTATUS code = ::RegEnumValueW(key_of(key), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (code != ERROR_SUCCESS) return {static_cast<std::uint32_t>(code), {}};
    return {kRegistryOk, std::u16string(name.begin(), name.begin() + length)};
  }

  std::uint32_t delete_tree(RegistryKeyHandle parent, std::u16string_view name) override {
    // Must come before the deletion: an empty name or one of backslashes alone is refused while
    // the parent is still untouched.
    if (names_no_subkey(name)) return kErrorInvalidParameter;
    if (holds_nul(name)) return kErrorFileNotFound;
    return static_cast<std::uint32_t>(::RegDeleteTreeW(key_of(parent), terminated(name).c_str()));
  }
};

}  // namespace

Registry& system_registry() {
  static WindowsRegistry registry;
  return registry;
}

}  // namespace ondra::platform
