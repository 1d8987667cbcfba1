#pragma once
// A registry of our own behind the registry interface, for machines without one and for
// tests. It keeps what Windows does that the uninstaller relies on: the hives HKLM, HKCU and
// HKU, where HKCU is HKU's key of the current user's SID (two names for one key); the 64-bit
// and 32-bit views, where the 32-bit view of HKLM\SOFTWARE is its WOW6432Node while the
// user hives are shared between the views; typed values stored as bytes, text as UTF-16;
// key and value names compared without regard to case; subkeys listed in name order.
//
// It lives either in memory (seeded in code, with failures injected by location and a count
// of open handles) or in a seed file: a JSON text of the form
//   {"currentUserSid": "S-1-5-21-...",
//    "keys": {"HKLM\\SOFTWARE\\...\\Uninstall\\App": {"DisplayName": "App",
//                                                    "EstimatedSize": 1234,
//                                                    "InstallLocation": {"type": "REG_EXPAND_SZ", "data":
//                                                    "%X%\\App"}}}}
// Key paths name the stored key (a 32-bit program's key under SOFTWARE\WOW6432Node); a
// string is REG_SZ, a whole number REG_DWORD, and {"type", "data"} any of REG_SZ,
// REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_MULTI_SZ (a list of strings) and REG_BINARY
// (hexadecimal digits). The file is the registry's store, as the real registry is state of
// the whole machine: it is read again when another process (an uninstaller) has changed
// it, and a deletion rewrites it whole.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/registry.hpp"

namespace ondra::platform {

inline constexpr std::string_view kDefaultEmulatedUserSid = "S-1-5-21-1000-1000-1000-1001";

class EmulatedRegistry final : public Registry {
 public:
  explicit EmulatedRegistry(std::string current_user_sid = std::string(kDefaultEmulatedUserSid));
  ~EmulatedRegistry() override;

  // A registry stored in a seed file. A missing or invalid file gives the error; the
  // registry then starts empty.
  static core::Result<std::unique_ptr<EmulatedRegistry>> open_seed_file(const std::filesystem::path& seed);

  // Seeding, by a key's stored location ("HKLM\\SOFTWARE\\WOW6432Node\\...", "HKCU\\...",
  // "HKU\\S-1-5-21-...\\..."); missing keys on the way are created.
  void add_key(std::string_view location);
  void set_value(std::string_view location, std::string_view name, std::uint32_t type, std::vector<std::uint8_t> bytes);
  void set_string(std::string_view location, std::string_view name, std::string_view utf8, std::uint32_t type = kRegSz);
  void set_dword(std::string_view location, std::string_view name, std::uint32_t value);
  void set_qword(std::string_view location, std::string_view name, std::uint64_t value);
  // Adds the keys and values of a seed document (the file form above).
  core::Status add_seed(const core::Json& seed);

  // Failure injection: the operation on the key at the stored location answers `code`.
  enum class Operation { open, enumerate, remove };
  void fail(Operation operation, std::string_view location, std::uint32_t code);

  bool key_exists(std::string_view location) const;
  // Keys opened and not closed yet.
  std::size_t open_handles() const;

  RegistryOpened open_key(RegistryHive hive, std::u16string_view path, std::uint32_t access) override;
  void close_key(RegistryKeyHandle key) override;
  RegistryValueRead query_value(RegistryKeyHandle key, std::u16string_view name,
                                std::optional<std::span<std::uint8_t>> buffer) override;
  RegistrySubkeyRead enum_subkey(RegistryKeyHandle key, std::uint32_t index, std::uint32_t capacity) override;
  RegistrySubkeyRead enum_value(RegistryKeyHandle key, std::uint32_t index, std::uint32_t capacity) override;
  std::uint32_t delete_tree(RegistryKeyHandle parent, std::u16string_view name) override;

  struct Node;

 private:
  struct Opened {
    std::vector<std::string> path;  // the stored key: root name, then lower-case names
    std::uint32_t access = 0;
  };
  struct SeedFile {
    std::filesystem::path path;
    std::optional<std::filesystem::file_time_type> written;
    std::uintmax_t size = 0;
    core::Json document;
  };

  std::vector<std::string> stored_path(std::string_view location) const;
  std::vector<std::string> stored_path(RegistryHive hive, std::string_view path, RegistryView view) const;
  Node* find(const std::vector<std::string>& path) const;
  void add_key_locked(std::string_view location);
  void set_value_locked(std::string_view location, std::string_view name, std::uint32_t type,
                        std::vector<std::uint8_t> bytes);
  core::Status add_seed_locked(const core::Json& seed);
  std::optional<std::uint32_t> injected(Operation operation, const std::vector<std::string>& path) const;
  void reload_if_changed();
  void write_back_deletion(const std::vector<std::string>& deleted);

  mutable std::mutex mutex_;
  std::string current_user_sid_;
  std::unique_ptr<Node> machine_;
  std::unique_ptr<Node> users_;
  std::map<RegistryKeyHandle, Opened> handles_;
  RegistryKeyHandle next_handle_ = 1;
  std::map<std::pair<Operation, std::string>, std::uint32_t> failures_;
  std::optional<SeedFile> seed_;
};

}  // namespace ondra::platform
