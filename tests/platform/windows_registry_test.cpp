// The real registry behind the registry facility, in a private key of the current user that
// each test makes and removes.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/process_id.hpp"
#include "platform/registry.hpp"

namespace ondra::platform {
namespace {

// Runs the registry facility against the real registry, inside one key of the current user. SetUp
// builds that key with direct Win32 calls, so what the tests expect does not rest on the facility
// they check. Each test then goes through system_registry(), mostly by way of open(), and closes
// the handles it gets. TearDown deletes the whole key, which the next test needs because all tests
// of one process share the same path.
class WindowsRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's keys.
    path_ = u"Software\\OndraTest-" + to_units(std::to_string(current_process_id()));
    // RegCreateKeyExW also makes the missing keys along the path, so this call creates path_
    // itself, which is opened below to take the values.
    ASSERT_EQ(create(path_ + u"\\Ação"), ERROR_SUCCESS);
    ASSERT_EQ(create(path_ + u"\\Beta\\Deep"), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, wide(path_).c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    set(key, L"Name", REG_SZ, text_bytes(L"Programa ação"));
    set(key, L"Where", REG_EXPAND_SZ, text_bytes(L"%ProgramFiles%\\App"));
    set(key, L"Size", REG_DWORD, {0x78, 0x56, 0x34, 0x12});
    ::RegCloseKey(key);
  }
  // GoogleTest calls this even after a fatal failure in SetUp, so a half-built key goes too.
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(path_).c_str()); }

  // Widens char by char, which is right for ASCII only.
  static std::u16string to_units(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
  static std::wstring wide(const std::u16string& units) { return std::wstring(units.begin(), units.end()); }
  // The bytes include the terminating null, as the registry stores strings: 13 letters give 28
  // bytes.
  static std::vector<std::uint8_t> text_bytes(const std::wstring& text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
    return std::vector<std::uint8_t>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
  }
  static LSTATUS create(const std::u16string& path) {
    HKEY key = nullptr;
    const LSTATUS code =
        ::RegCreateKeyExW(HKEY_CURRENT_USER, wide(path).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (code == ERROR_SUCCESS) ::RegCloseKey(key);
    return code;
  }
  static void set(HKEY key, const wchar_t* name, DWORD type, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
  }
  // The caller must close the handle. The check is an EXPECT because a fatal assertion cannot
  // stand in a function that returns a value.
  RegistryKeyHandle open(const std::u16string& path, std::uint32_t access = kKeyRead | kKeyWow64_64) {
    const auto opened = system_registry().open_key(RegistryHive::hkcu, path, access);
    EXPECT_EQ(opened.code, kRegistryOk);
    return opened.handle;
  }

  std::u16string path_;
};

TEST_F(WindowsRegistry, OpensKeysInEitherViewAndAnswersTheCodeOfAMissingOne) {
  Registry& registry = system_registry();
  // The user's software key is one key in both views.
  for (const std::uint32_t view : {kKeyWow64_64, kKeyWow64_32}) registry.close_key(open(path_, kKeyRead | view));
  const auto missing = registry.open_key(RegistryHive::hkcu, path_ + u"\\Gone", kKeyRead | kKeyWow64_64);
  EXPECT_EQ(missing.code, kErrorFileNotFound);
  // The null is part of the path's counted length, and the answer is the same as for a missing
  // key.
  EXPECT_EQ(registry.open_key(RegistryHive::hkcu, path_ + u"\\A" + std::u16string(1, u'\0'), kKeyRead).code,
            kErrorFileNotFound);
  // An empty path opens the hive's root.
  const auto root = registry.open_key(RegistryHive::hku, u"", kKeyRead | kKeyWow64_64);
  ASSERT_EQ(root.code, kRegistryOk);
  registry.close_key(root.handle);
}

TEST_F(WindowsRegistry, ReadsValuesWithTheirTypeAndSizeAndAsksForRoomWhenTheBufferIsSmall) {
  Registry& registry = system_registry();
  const RegistryKeyHandle key = open(path_);
  // Without a buffer the query answers only the type and the size.
  const auto size = registry.query_value(key, u"Name", std::nullopt);
  EXPECT_EQ(size.code, kRegistryOk);
  EXPECT_EQ(size.type, kRegSz);
  EXPECT_EQ(size.size, (13u + 1u) * 2u);

  std::vector<std::uint8_t> small(4);
  const auto short_read = registry.query_value(key, u"Name", std::span<std::uint8_t>(small));
  EXPECT_EQ(short_read.code, kErrorMoreData);
  EXPECT_EQ(short_read.size, size.size);

  std::vector<std::uint8_t> room(size.size);
  // The span offers 2 bytes, so this read fails but still tells the size needed: 18 characters and
  // the null, 38 bytes.
  const auto read = registry.query_value(key, u"Where", std::span<std::uint8_t>(room.data(), 2));
  EXPECT_EQ(read.code, kErrorMoreData);
  std::vector<std::uint8_t> where(read.size);
  const auto whole = registry.query_value(key, u"Where", std::span<std::uint8_t>(where));
  EXPECT_EQ(whole.code, kRegistryOk);
  EXPECT_EQ(whole.type, kRegExpandSz);  // as stored, never expanded
  EXPECT_EQ(where, text_bytes(L"%ProgramFiles%\\App"));

  std::vector<std::uint8_t> dword(4);
  const auto number = registry.query_value(key, u"Size", std::span<std::uint8_t>(dword));
  EXPECT_EQ(number.type, kRegDword);
  // Little-endian bytes of 0x12345678.
  EXPECT_EQ(dword, (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(registry.query_value(key, u"Missing", std::nullopt).code, kErrorFileNotFound);
  registry.close_key(key);
}

TEST_F(WindowsRegistry, ListsSubkeysByIndexWithinTheCapacity) {
  Registry& registry = system_registry();
  const RegistryKeyHandle key = open(path_);
  std::vector<std::u16string> names;
  std::uint32_t index = 0;
  for (;; ++index) {
    const auto read = registry.enum_subkey(key, index, 512);
    // Any code but success ends the loop, so an unexpected error fails the test rather than
    // repeating forever.
    if (read.code != kRegistryOk) {
      EXPECT_EQ(read.code, kErrorNoMoreItems);
      break;
    }
    names.push_back(read.name);
  }
  // Only direct children are listed: Deep, below Beta, does not appear.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Ação", u"Beta"}));
  // The first name has four letters, too many for a capacity of 2.
  EXPECT_EQ(registry.enum_subkey(key, 0, 2).code, kErrorMoreData);
  registry.close_key(key);
}

TEST_F(WindowsRegistry, DeletesATreeAndAnswersNotFoundOnceItIsGone) {
  Registry& registry = system_registry();
  const RegistryKeyHandle parent = open(path_, kKeyAllAccess | kKeyWow64_64);
  EXPECT_EQ(registry.delete_tree(parent, u""), kErrorInvalidParameter);  // never the parent's own contents
  // Beta still holds Deep, so this passes only if the subkeys are deleted with it.
  EXPECT_EQ(registry.delete_tree(parent, u"Beta"), kRegistryOk);
  EXPECT_EQ(registry.delete_tree(parent, u"Beta"), kErrorFileNotFound);
  registry.close_key(parent);
  EXPECT_EQ(registry.open_key(RegistryHive::hkcu, path_ + u"\\Beta", kKeyRead | kKeyWow64_64).code, kErrorFileNotFound);
  // The sibling must survive; the check inside open() is what proves it.
  registry.close_key(open(path_ + u"\\Ação"));
}

}  // namespace
}  // namespace ondra::platform
