// Installed programs: which Uninstall entries count, MSI commands, repeats, order, the scan's
// problems and roots, and the 30-second cache.
#include "uninstall/installed.hpp"

#include <gtest/gtest.h>

#include "platform/registry_emulated.hpp"

namespace {

using namespace ondra::uninstall;
using ondra::platform::EmulatedRegistry;
namespace platform = ondra::platform;

const std::string kMachine = "HKLM\\" + std::string(kUninstallKeyPath);
// The emulated registry keeps the 32-bit view of HKLM\SOFTWARE under WOW6432Node, so entries meant
// for that view are written there by their full path.
const std::string kMachine32 = "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kUser = "HKCU\\" + std::string(kUninstallKeyPath);

class Installed : public ::testing::Test {
 protected:
  // Makes every test of this fixture check as well that the code under test closed each key it
  // opened.
  void TearDown() override { EXPECT_EQ(registry_.open_handles(), 0u); }

  // Without an uninstall command the UninstallString value is not written at all, so the entry
  // lacks it rather than holding an empty text.
  void add(const std::string& root, const std::string& key, const std::string& name,
           std::optional<std::string> uninstall = std::nullopt) {
    registry_.set_string(root + "\\" + key, "DisplayName", name);
    if (uninstall) registry_.set_string(root + "\\" + key, "UninstallString", *uninstall);
  }
  // Joins name and view, as in "Zed/32", so one comparison checks the selection, the order and the
  // view each entry came from.
  std::vector<std::string> names(const InstalledAppsReport& report) {
    std::vector<std::string> out;
    for (const auto& app : report.apps) out.push_back(app.display_name + "/" + app.view);
    return out;
  }

  EmulatedRegistry registry_;
};

TEST_F(Installed, HiddenEntriesAreLeftOut) {
  // A key with no DisplayName and one whose name is only spaces are both left out.
  registry_.add_key(kMachine + "\\NoName");
  registry_.set_string(kMachine + "\\Blank", "DisplayName", "  ");
  add(kMachine, "System", "System part");
  registry_.set_dword(kMachine + "\\System", "SystemComponent", 1);
  add(kMachine, "Update", "An update");
  registry_.set_string(kMachine + "\\Update", "ParentKeyName", "Office");
  add(kMachine, "Zero", "Shown zero");
  // Only a DWORD of exactly 1 hides an entry. The values 0 and 2, and the text "1" further down,
  // leave theirs listed.
  registry_.set_dword(kMachine + "\\Zero", "SystemComponent", 0);
  add(kMachine, "Two", "Shown two");
  registry_.set_dword(kMachine + "\\Two", "SystemComponent", 2);
  add(kMachine, "TextComponent", "Shown text");
  registry_.set_string(kMachine + "\\TextComponent", "SystemComponent", "1");
  EXPECT_EQ(names(scan_installed_apps(registry_)),
            (std::vector<std::string>{"Shown text/64", "Shown two/64", "Shown zero/64"}));
}

// Reads one entry directly, without a scan, and compares the JSON as text, so field order and
// escaping are checked too. The name loses its outer spaces, while %ProgramFiles% stays
// unexpanded.
TEST_F(Installed, AnEntryCarriesItsValuesAsStored) {
  const std::string key = kMachine + "\\App";
  add(kMachine, "App", " App ", "\"C:\\Program Files\\App\\uninst.exe\" /S");
  registry_.set_string(key, "Publisher", "Maker");
  registry_.set_string(key, "DisplayVersion", "1.2");
  registry_.set_string(key, "InstallDate", "20240131");
  registry_.set_string(key, "InstallLocation", "%ProgramFiles%\\App", platform::kRegExpandSz);
  // Stored as text on purpose: the size is taken only from a DWORD, so the JSON shows null instead
  // of 100.
  registry_.set_string(key, "EstimatedSize", "100");
  const auto app = read_uninstall_entry(registry_, RegistryHive::hklm, RegistryView::bits64,
                                        std::string(kUninstallKeyPath) + "\\App");
  ASSERT_TRUE(app);
  const auto json = to_json(*app);
  EXPECT_EQ(
      json.dump(),
      R"({"id":"HKLM|SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App|64","hive":"HKLM","view":"64",)"
      R"("registryPath":"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App","displayName":"App",)"
      R"("publisher":"Maker","version":"1.2","installDate":"20240131","installLocation":"%ProgramFiles%\\App",)"
      R"("estimatedSizeKb":null,"uninstallString":"\"C:\\Program Files\\App\\uninst.exe\" /S","isMsi":false})");
}

// The program must be msiexec and an option must ask for removal or be /I. So setup.exe with
// msiexec as an argument fails, as do /package, -x and /xyz, while a bare /x passes. The last case
// puts an ideographic space, U+3000, between the program and a quoted option, and it still counts.
TEST(MsiCommands, RecognisedByProgramAndOption) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false},
      {"MsiExec.exe /X{1234-ABCD}", true},
      {"MsiExec.exe /I{1234-ABCD}", true},
      {"msiexec /uninstall {1234}", true},
      {"msiexec /x", true},
      {"msiexec.exe /uninstall=product", true},
      {"\"C:\\Windows\\System32\\msiexec.exe\" /package app.msi", false},
      {"\"C:\\App\\setup.exe\" /x msiexec", false},
      {"msiexec -x {1234}", false},
      {"msiexec /xyz", false},
      {"\"C:\\Windows\\System32\\msiexec.exe\"\u3000\"/X{1234}\"", true},
  };
  for (const auto& [command, expected] : cases)
    EXPECT_EQ(is_msi_uninstall_command(command), expected) << command.value_or("(none)");
}

// An entry is a repeat when name, command and view all match without regard to case. Eight entries
// go in and two are dropped, B and G, which leaves six.
TEST_F(Installed, RepeatsGoAndTheOrderIsByNameWithoutRegardToCase) {
  add(kMachine, "A", "Zed", "zed.exe");
  add(kMachine32, "A", "Zed", "zed.exe");  // the other view: listed again
  add(kMachine, "B", "ZED", "ZED.EXE");    // same name and command in the same view: dropped
  add(kMachine, "C", "Zed", "other.exe");  // another command: kept
  add(kMachine, "D", "alpha");
  add(kUser, "E", "Beta");
  add(kMachine, "F", "Ação", "ação.exe");
  add(kMachine, "G", "AÇÃO", "AÇÃO.EXE");  // differs only in letter case beyond ASCII: dropped
  const auto report = scan_installed_apps(registry_);
  EXPECT_EQ(names(report), (std::vector<std::string>{"alpha/64", "Ação/64", "Beta/64", "Zed/64", "Zed/64", "Zed/32"}));
  // Lower case shows that key A was kept and B dropped. It also stands before "other.exe", so
  // entries of equal name are not ordered by their command.
  EXPECT_EQ(report.apps[3].uninstall_string, "zed.exe");
  // The id names the key by its path without WOW6432Node; the view at the end is what tells it
  // from the 64-bit key of the same path.
  EXPECT_EQ(report.apps[5].id, "HKLM|SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A|32");
}

// HKCU is also a key under HKU, so the current user's entry can be reached by two ways and must
// still appear once. The entries under S-1-5-18 and .DEFAULT are not listed.
TEST_F(Installed, TheCurrentUserIsListedOnceUnderHkcuAndOtherProfilesUnderHku) {
  add(kUser, "Mine", "Mine", "mine.exe");
  add("HKU\\S-1-5-21-55-1001\\" + std::string(kUninstallKeyPath), "Theirs", "Theirs");
  add("HKU\\S-1-5-18\\" + std::string(kUninstallKeyPath), "System", "System account");
  add("HKU\\.DEFAULT\\" + std::string(kUninstallKeyPath), "Default", "Default profile");
  const auto report = scan_installed_apps(registry_);
  ASSERT_EQ(names(report), (std::vector<std::string>{"Mine/64", "Theirs/64"}));
  EXPECT_EQ(report.apps[0].hive, "HKCU");
  // Under HKU the user's SID is the first level of the path, which keeps the ids of equal keys in
  // different profiles apart.
  EXPECT_EQ(report.apps[1].id, "HKU|S-1-5-21-55-1001\\" + std::string(kUninstallKeyPath) + "\\Theirs|64");
  // HKLM in both views (missing here, so not counted), HKCU once, two profiles once each.
  EXPECT_EQ(report.scanned_roots, 3u);
  EXPECT_EQ(report.partial_reason, std::nullopt);
}

// A root that fails does not stop the scan: the 32-bit entry is still listed, and the reasons are
// joined with "; " in the order HKLM, HKCU, profiles.
TEST_F(Installed, ProblemsAreReportedInOrderAndMissingKeysAreNot) {
  registry_.add_key(kMachine);
  registry_.fail(EmulatedRegistry::Operation::enumerate, kMachine, 1018);
  add(kMachine32, "A", "Still listed");
  // No key was added here, yet the refusal is reported: code 5 is a problem, where a key that is
  // merely missing is not.
  registry_.fail(EmulatedRegistry::Operation::open, kUser, 5);
  const std::string profile = "HKU\\S-1-5-21-9\\" + std::string(kUninstallKeyPath);
  registry_.add_key(profile);
  registry_.fail(EmulatedRegistry::Operation::enumerate, profile, 6);
  const auto report = scan_installed_apps(registry_);
  EXPECT_EQ(names(report), std::vector<std::string>{"Still listed/32"});
  EXPECT_EQ(report.partial_reason,
            "HKLM (visão 64) não pôde ser enumerada (código 1018); HKCU (visão 64) não pôde ser aberta (código 5); "
            "Perfil S-1-5-21-9 não pôde ser enumerado (código 6)");
  EXPECT_EQ(report.scanned_roots, 2u);  // HKLM's 32-bit view and the profile that opened
}

// The whole text is this one reason, so the HKLM and HKCU keys, missing here, add nothing to it.
TEST_F(Installed, UsersThatCannotBeOpenedAreAProblem) {
  registry_.fail(EmulatedRegistry::Operation::open, "HKU", 5);
  EXPECT_EQ(scan_installed_apps(registry_).partial_reason, "HKU não pôde ser aberta (código 5); perfis podem faltar");
}

// The instants are passed in, so nothing waits. The limit itself is already stale: 29,999 ms after
// storing is fresh and 30 s is not.
TEST(InstalledCache, FreshForThirtySecondsFromStoring) {
  InstalledAppsCache cache;
  const auto stored = ondra::core::monotonic_now();
  EXPECT_FALSE(cache.fresh(stored));
  InstalledAppsReport report;
  // Any number other than the default would do; it shows that the stored report is the one handed
  // back.
  report.scanned_roots = 7;
  cache.store(report, stored);
  EXPECT_EQ(cache.fresh(stored + std::chrono::milliseconds(29'999))->scanned_roots, 7u);
  EXPECT_TRUE(cache.fresh(stored - std::chrono::seconds(5)));  // a stored instant in the future is fresh
  EXPECT_FALSE(cache.fresh(stored + std::chrono::seconds(30)));
  cache.clear();
  EXPECT_FALSE(cache.fresh(stored));
}

TEST_F(Installed, TheCommandScansOnceUntilForcedAndFindsByExactId) {
  InstalledAppsCache cache;
  add(kMachine, "A", "First");
  EXPECT_EQ(list_installed_apps(registry_, cache, false).apps.size(), 1u);
  add(kMachine, "B", "Second");
  // Still one, although a second entry now exists: the answer comes from the cache. The forced
  // call below scans again and finds both.
  EXPECT_EQ(list_installed_apps(registry_, cache, false).apps.size(), 1u);
  EXPECT_EQ(list_installed_apps(registry_, cache, true).apps.size(), 2u);
  const std::string id = "HKLM|" + std::string(kUninstallKeyPath) + "\\B|64";
  EXPECT_EQ(find_installed_app(registry_, cache, id)->display_name, "Second");
  // Differs from the id above only in the case of its last level, and that is enough not to match.
  EXPECT_FALSE(find_installed_app(registry_, cache, "HKLM|" + std::string(kUninstallKeyPath) + "\\b|64"));
}

}  // namespace
