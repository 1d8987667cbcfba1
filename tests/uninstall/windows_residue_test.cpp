// The residue cleanup over the real Windows files and registry: a folder of the test's own in
// the temporary folder, and a private key of the current user.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "core/files.hpp"
#include "platform/process_id.hpp"
#include "platform/windows_files.hpp"
#include "uninstall/path_identity.hpp"
#include "uninstall/registry.hpp"
#include "uninstall/residue_cleanup.hpp"

namespace {

using namespace ondra::uninstall;
namespace fs = std::filesystem;
using ondra::core::path_from_utf8;
using ondra::core::path_to_utf8;

// Builds a small tree whose file sizes are known, so a test can tell from freed_bytes which files
// went. The process id in the parent's name keeps two test processes apart, and the space and
// accents in the folder's own name take the UTF-8 to wide conversions through non-ASCII text.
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
    // Marked after the writes above, since Windows refuses to open a read-only file for writing.
    for (const char* read_only : {"leia-me.txt", "Dados\\config.ini", "Dados"})
      ASSERT_TRUE(::SetFileAttributesW(native(read_only).c_str(), FILE_ATTRIBUTE_READONLY));
  }
  void TearDown() override {
    // path_ is the accented folder; its parent, named with the process id, was made by SetUp as
    // well and has to go with it.
    const fs::path root = path_from_utf8(path_).parent_path();
    std::error_code ignored;
    // Read-only marks left by a removal that stopped halfway could make remove_all fail, so they
    // are cleared first. When the root cannot be opened, the error_code form gives an empty walk
    // instead of throwing.
    for (const auto& entry : fs::recursive_directory_iterator(root, ignored))
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root, ignored);
  }
  fs::path native(const std::string& relative) const { return path_from_utf8(path_ + "\\" + relative); }
  FolderRemovalOutcome remove() {
    const auto now = [] { return ondra::core::monotonic_now(); };
    const ResidueRules no_rules(ResidueMachine{&ondra::platform::system_windows_files(), {}, {}});
    // The deadline is 60 seconds ahead on the same monotonic clock that is passed as now, so the
    // two can be compared.
    return remove_residue_folder(ondra::platform::system_windows_files(), path_, now() + std::chrono::seconds(60),
                                 no_rules, now);
  }

  std::string path_;
};

TEST_F(WindowsResidueFolder, RemovesEverythingInsideReadOnlyItemsIncludedAndCountsTheBytes) {
  const auto removal = remove();
  ASSERT_FALSE(removal.failure) << *removal.failure;
  // 5 + 3 + 7 = 15 bytes, the read-only files counted like the writable one.
  EXPECT_EQ(removal.freed_bytes, 5u + 3u + 7u);
  EXPECT_FALSE(fs::exists(path_from_utf8(path_)));
}

TEST_F(WindowsResidueFolder, AFileHeldOpenStopsTheRemovalWithTheKindOfItsFailure) {
  // Sharing is granted for reading but not for deletion (no FILE_SHARE_DELETE), so Windows refuses
  // to delete this file while the handle is open.
  const HANDLE held = ::CreateFileW(native("Dados\\Cache\\bloqueado.bin").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The handle is closed right after this call and before the checks, so TearDown can delete the
  // file whatever they find.
  const auto removal = remove();
  ::CloseHandle(held);
  // The message has to name the exact item that stopped the removal, not just the folder asked
  // for, with the kind of error in parentheses.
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
    // RegCreateKeyExW also creates the missing keys on the way, so this one call makes the test's
    // own key, App and Settings.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path_from_utf8(path_ + "\\App\\Settings").c_str(), 0, nullptr, 0,
                                KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // sizeof counts the two written NULs and the literal's own: 2 + 8 + 2 + 3 = 15 wide
    // characters, 30 bytes. The stored value therefore has spaces on both sides and three NULs at
    // its end, and reading it must give just "Programa".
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
    // The block ends the life of settings before the tree is deleted below.
    auto settings = open_registry_key(registry, RegistryHive::hkcu, path_ + "\\App\\Settings", RegistryView::bits64);
    ASSERT_TRUE(settings.key);
    EXPECT_EQ(read_registry_string(*settings.key, "Name"), "Programa");
    // The value exists but is text, so reading it as a number gives nothing instead of
    // reinterpreting its bytes.
    EXPECT_EQ(read_registry_dword(*settings.key, "Name"), std::nullopt);
  }
  // Points at App, one level below the test's own key, so the checks can tell the removed subtree
  // from the parent that must stay. The id joins hive, path and view with bars.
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
  // The parent survives. It is found through the 32-bit view too, because Windows shares this part
  // of HKCU between both views.
  EXPECT_TRUE(registry_key_exists(registry, RegistryHive::hkcu, path_, RegistryView::bits32));
  EXPECT_TRUE(remove_residue_key(registry, residue));
}

// The path identity over the real file system: every spelling of one folder that Windows
// accepts folds to one key, and names the same item on its volume.
class WindowsPathIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-identity-" + std::to_string(ondra::platform::current_process_id()));
    // The long name with spaces does not fit the 8.3 form, so its short name must differ from it;
    // "Produto" already fits.
    fs::create_directories(root_ / path_from_utf8("Pasta de Programas Longa") / "Produto");
    std::ofstream(root_ / path_from_utf8("Pasta de Programas Longa") / "Produto" / "prod.exe") << "x";
    folder_ = path_to_utf8(root_ / path_from_utf8("Pasta de Programas Longa") / "Produto");
    // The domain the computer belongs to, for its DNS name.
    ::SetEnvironmentVariableW(L"USERDNSDOMAIN", L"corp.example");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Gives the path back unchanged when Windows has no answer: GetShortPathNameW returns 0 on
  // failure and, when the buffer is too small, the size it needs. On success the length leaves out
  // the closing NUL.
  static std::string short_form(const std::string& path) {
    const std::wstring wide = path_from_utf8(path).native();
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetShortPathNameW(wide.c_str(), buffer, MAX_PATH + 1);
    return length == 0 || length > MAX_PATH ? path : path_to_utf8(fs::path(std::wstring(buffer, length)));
  }
  PathIdentity identity() const {
    return PathIdentity(ondra::platform::system_windows_files(), ondra::platform::windows_environment_variable);
  }

  fs::path root_;
  std::string folder_;
};

TEST_F(WindowsPathIdentity, EverySpellingOfAFolderIsOneKeyAndOneItem) {
  const PathIdentity paths = identity();
  const std::string key = paths.key(folder_);
  const std::string temp = path_to_utf8(fs::temp_directory_path());
  ASSERT_TRUE(folder_.starts_with(temp));
  // The temporary folder's text ends with a backslash, so the remainder starts with a name, and
  // the %TEMP% spelling adds its own separator.
  const std::string below_temp = folder_.substr(temp.size());
  const std::string hub = path_to_utf8(root_ / path_from_utf8("Pasta de Programas Longa"));
  std::vector<std::pair<std::string, std::string>> spellings = {
      {"short names", short_form(folder_)},
      {"%TEMP%", "%TEMP%\\" + below_temp},
      {"\\\\?\\", "\\\\?\\" + folder_},
      {"quoted with a closing separator", "\"" + folder_ + "\\\""},
      {"trailing dots and spaces", hub + ". .\\Produto.."},
      {"upper case",
       [&] {
         std::string upper = folder_;
         // Changes ASCII letters alone; the bytes of multi-byte UTF-8 characters stay as they are,
         // so the text remains valid.
         for (char& c : upper)
           if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
         return upper;
       }()},
  };
  // This machine reached through an admin share by any loopback address or by its DNS name,
  // and a file: URL.
  if (folder_.size() > 2 && folder_[1] == ':') {
    const std::string drive(1, folder_[0]);
    const std::string rest = folder_.substr(2);
    std::string url = "file:///" + folder_;
    for (auto& c : url)
      if (c == '\\') c = '/';
    std::string escaped;
    for (char c : url) escaped += c == ' ' ? std::string("%20") : std::string(1, c);
    spellings.push_back({"\\\\127.9.8.7\\C$", "\\\\127.9.8.7\\" + drive + "$" + rest});
    spellings.push_back({"file: URL", escaped});
    wchar_t computer[256] = {};
    if (::GetEnvironmentVariableW(L"COMPUTERNAME", computer, 256) > 0) {
      // The suffix matches the USERDNSDOMAIN set in SetUp, which is what ties this host name to
      // the computer.
      spellings.push_back(
          {"DNS name", "\\\\" + path_to_utf8(fs::path(computer)) + ".corp.example\\" + drive + "$" + rest});
    }
  }
  // Without short names short_form returns its input, and the first spelling would prove nothing.
  ASSERT_NE(short_form(folder_), folder_) << "this file system gives no short names";
  const auto item = paths.identity(folder_);
  // Two empty identities would compare equal, so the folder must have one before the loop compares
  // against it.
  ASSERT_TRUE(item);
  for (const auto& [name, written] : spellings) {
    EXPECT_EQ(paths.key(written), key) << name << ": " << written;
    EXPECT_EQ(paths.identity(written), item) << name << ": " << written;
  }
  // The counter-check: the parent is a different item, so the matches above do not come from one
  // answer for all paths.
  EXPECT_NE(paths.identity(hub), item);
}

// Another program named by a short path protects the folder above it.
TEST_F(WindowsPathIdentity, AFolderHoldingAnotherProgramWrittenShortIsBlocked) {
  ResidueRules rules(
      ResidueMachine{&ondra::platform::system_windows_files(), ondra::platform::windows_environment_variable, {}});
  OtherProgram other;
  other.id = "HKLM|SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Produto|64";
  other.display_name = "Produto";
  // The footprint is written short while the paths checked below are long, so a plain text
  // comparison would not find the match.
  other.footprint = {short_form(folder_)};
  rules.add_other(other);
  const std::string hub = path_to_utf8(root_ / path_from_utf8("Pasta de Programas Longa"));
  // Refused because the other program lies inside the hub; the next check asks for the very folder
  // it occupies.
  EXPECT_EQ(check_removable_path(hub, rules), "Usada também por Produto");
  EXPECT_EQ(check_removable_path(folder_, rules), "Usada também por Produto");
}

// Another program on the root of a drive that subst maps onto a folder protects that folder:
// the drive's root and the folder are one item.
TEST_F(WindowsPathIdentity, AProgramOnASubstDrivesRootProtectsTheFolderItMaps) {
  // Kept for the removals too: DDD_EXACT_MATCH_ON_REMOVE drops the definition whose target equals
  // this text, leaving another mapping of Q: alone.
  const std::wstring target = path_from_utf8(folder_).native();
  if (!::DefineDosDeviceW(0, L"Q:", target.c_str())) GTEST_SKIP() << "no subst drive could be made";
  // Looks for the file SetUp wrote, through the drive, to learn whether the mapping really works
  // before relying on it.
  if (!ondra::platform::system_windows_files().exists("Q:\\prod.exe")) {
    ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, L"Q:", target.c_str());
    GTEST_SKIP() << "the subst drive does not reach its folder here (Wine keeps its drives elsewhere)";
  }
  ResidueRules rules(
      ResidueMachine{&ondra::platform::system_windows_files(), ondra::platform::windows_environment_variable, {}});
  OtherProgram other;
  other.id = "HKLM|SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Mapeado|64";
  other.display_name = "Mapeado";
  other.footprint = {"Q:\\"};
  rules.add_other(other);
  // Asked while Q: is still mapped, since the footprint is reached through that drive. The drive
  // is removed before the comparison, so a mismatch does not leave it behind.
  const auto refusal = check_removable_path(folder_, rules);
  ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, L"Q:", target.c_str());
  EXPECT_EQ(refusal, "Usada também por Mapeado");
}

}  // namespace
