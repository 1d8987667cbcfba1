#pragma once
// The Windows registry as the uninstaller reads it: keys opened in a hive and an explicit
// registry view, values read as their stored bytes with their type, subkeys listed by
// index, trees deleted. Calls answer Windows error codes exactly as the registry functions
// return them (0 for success), so the callers word their own messages.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ondra::platform {

enum class RegistryHive { hklm, hkcu, hku };
enum class RegistryView { bits64, bits32 };

// Windows error codes that callers test for.
inline constexpr std::uint32_t kRegistryOk = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kErrorKeyDeleted = 1018;

// Access rights and view flags of an open.
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;
inline constexpr std::uint32_t kKeyWow64_64 = 0x100;
inline constexpr std::uint32_t kKeyWow64_32 = 0x200;

inline constexpr std::uint32_t view_flag(RegistryView view) {
  return view == RegistryView::bits64 ? kKeyWow64_64 : kKeyWow64_32;
}

// Value types as Windows numbers them.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

using RegistryKeyHandle = std::uint64_t;

struct RegistryOpened {
  std::uint32_t code = kRegistryOk;
  RegistryKeyHandle handle = 0;  // valid only when code is 0; closed by the caller
};

struct RegistryValueRead {
  std::uint32_t code = kRegistryOk;
  std::uint32_t type = kRegNone;
  std::uint32_t size = 0;  // bytes stored (also when the buffer was too small)
};

struct RegistrySubkeyRead {
  std::uint32_t code = kRegistryOk;
  std::u16string name;
};

class Registry {
 public:
  virtual ~Registry() = default;

  // RegOpenKeyExW on the hive's predefined root; an empty path opens the root itself.
  // `access` holds the access rights and exactly one view flag.
  virtual RegistryOpened open_key(RegistryHive hive, std::u16string_view path, std::uint32_t access) = 0;
  virtual void close_key(RegistryKeyHandle key) = 0;

  // RegQueryValueExW: without a buffer it answers the type and the size only; with one it
  // fills it, or answers kErrorMoreData and the size needed when it is too small.
  virtual RegistryValueRead query_value(RegistryKeyHandle key, std::u16string_view name,
                                        std::optional<std::span<std::uint8_t>> buffer) = 0;

  // RegEnumKeyExW: the name of the subkey at `index`, at most `capacity` UTF-16 units
  // (kErrorMoreData for a longer one), or kErrorNoMoreItems past the last.
  virtual RegistrySubkeyRead enum_subkey(RegistryKeyHandle key, std::uint32_t index, std::uint32_t capacity) = 0;

  // RegEnumValueW: the name of the value at `index` (the default value's name is empty), at
  // most `capacity` UTF-16 units (kErrorMoreData for a longer one), or kErrorNoMoreItems past
  // the last.
  virtual RegistrySubkeyRead enum_value(RegistryKeyHandle key, std::uint32_t index, std::uint32_t capacity) = 0;

  // RegDeleteTreeW of the subkey `name` of an open key, with everything below it.
  virtual std::uint32_t delete_tree(RegistryKeyHandle parent, std::u16string_view name) = 0;
};

// The machine's registry. On Windows the real one; elsewhere the emulated registry loaded
// from the file that ONDRA_EMULATED_REGISTRY names (empty without it).
Registry& system_registry();

}  // namespace ondra::platform
