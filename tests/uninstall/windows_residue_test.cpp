// The residue cleanup over the real Windows files and registry: a folder of the test's own in
// the temporary folder, and a private key of the current user.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "core/files.hpp"
#include "platform/process_id.hpp"
#include "uninstall/registry.hpp"
#include "uninstall/residue_cleanup.hpp"

namespace {

using namespace ondra::uninstall;
namespace fs = std::filesystem;
using ondra::core::path_from_utf8;
using ondra::core::path_to_utf8;

class WindowsResidueFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Joined as paths: the temporary folder's own name ends with a backslash.
    path_ = path_to_utf8(fs::temp_directory_path() /
                         ("ondra-residue-" + std::to_string(ondra::platform::current_process_id())) /
                         path_from_utf8("Programa Ação"));
    fs::create_directories(native("Dados\\Cache"));
    std::ofstream(native("leia-me.txt")) << "12345";
    std::ofstream(native("Dados\\config.ini")) << "abc";
    std::ofstream(native("Dados\\Cache\\bloqueado.bin")) << "1234567";
    for (const char* read_only : {"leia-me.txt", "Dados\\config.ini", "Dados"})
      ASSERT_TRUE(::SetFileAttributesW(native(read_only).c_str(), FILE_ATTRIBUTE_READONLY));
  }
  void TearDown() override {
    const fs::path root = path_from_utf8(path_).parent_path();
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(root, ignored))
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root, ignored);
  }
  fs::path native(const std::string& relative) const { return path_from_utf8(path_ + "\\" + relative); }
  FolderRemovalOutcome remove() {
    const auto now = [] { return ondra::core::monotonic_now(); };
    const ResidueRules no_rules(ResidueMachine{&ondra::platform::system_windows_files(), {}, {}});
    return remove_residue_folder(ondra::platform::system_windows_files(), path_, now() + std::chrono::seconds(60),
                                 no_rules, now);
  }

  std::string path_;
};

TEST_F(WindowsResidueFolder, RemovesEverythingInsideReadOnlyItemsIncludedAndCountsTheBytes) {
  const auto removal = remove();
  ASSERT_FALSE(removal.failure) << *removal.failure;
  EXPECT_EQ(removal.freed_bytes, 5u + 3u + 7u);
  EXPECT_FALSE(fs::exists(path_from_utf8(path_)));
}

TEST_F(WindowsResidueFolder, AFileHeldOpenStopsTheRemovalWithTheKindOfItsFailure) {
  const HANDLE held = ::CreateFileW(native("Dados\\Cache\\bloqueado.bin").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto removal = remove();
  ::CloseHandle(held);
  EXPECT_EQ(removal.failure,
            "Arquivo protegido não pôde ser removido: " + path_ + "\\Dados\\Cache\\bloqueado.bin (resource busy)");
  EXPECT_TRUE(fs::exists(native("Dados\\Cache\\bloqueado.bin")));
  // What went before it is counted: the two other files.
  EXPECT_EQ(removal.freed_bytes, 5u + 3u);
  EXPECT_FALSE(fs::exists(native("leia-me.txt")));
}

class WindowsResidueKey : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = "Software\\OndraResidue-" + std::to_string(ondra::platform::current_process_id());
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path_from_utf8(path_ + "\\App\\Settings").c_str(), 0, nullptr, 0,
                                KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t name[] = L"  Programa  \0\0";
    ::RegSetValueExW(key, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
    ::RegCloseKey(key);
  }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, path_from_utf8(path_).c_str()); }

  std::string path_;
};

TEST_F(WindowsResidueKey, ReadsTrimmedTextAndDeletesTheTreeThenCountsAMissingOneAsGone) {
  Registry& registry = ondra::platform::system_registry();
  {
    auto settings = open_registry_key(registry, RegistryHive::hkcu, path_ + "\\App\\Settings", RegistryView::bits64);
    ASSERT_TRUE(settings.key);
    EXPECT_EQ(read_registry_string(*settings.key, "Name"), "Programa");
    EXPECT_EQ(read_registry_dword(*settings.key, "Name"), std::nullopt);
  }
  const RegistryResidue residue{.id = "HKCU|" + path_ + "\\App|64",
                                .hive = "HKCU",
                                .view = "64",
                                .path = path_ + "\\App",
                                .reason = "",
                                .confidence = "high",
                                .exists = true,
                                .blocked_reason = std::nullopt};
  const auto removed = remove_residue_key(registry, residue);
  EXPECT_TRUE(removed) << removed.error();
  EXPECT_FALSE(registry_key_exists(registry, RegistryHive::hkcu, path_ + "\\App", RegistryView::bits64));
  EXPECT_TRUE(registry_key_exists(registry, RegistryHive::hkcu, path_, RegistryView::bits32));
  EXPECT_TRUE(remove_residue_key(registry, residue));
}

}  // namespace
