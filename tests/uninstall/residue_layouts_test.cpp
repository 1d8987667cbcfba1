// The residue rules over the ways an ordinary Windows machine lays programs out, generated
// rather than listed: two products of one vendor side by side, a product whose own folder is
// generic, a suite and its components, a program known only from a service, a Run value, a COM
// server, App Paths, its MSI record or a system tool's argument, a program one level below a
// drive; every profile and its own folders in every spelling; entries a user planted in their
// own hive. For each machine, removing everything the analysis offers must change nothing but
// the program's own residue, which must still be offered.
#include <gtest/gtest.h>

#include "residue_machine.hpp"

namespace ondra::uninstall {
namespace {

using namespace family;

// The two AppData roots lie in the profile C:\Users\tester, the one profiles() marks as the user's
// own. The layouts repeat the same vendor and product folders below several of these roots.
const std::string kProgramData = "C:\\ProgramData";
const std::string kLocal = "C:\\Users\\tester\\AppData\\Local";
const std::string kRoaming = "C:\\Users\\tester\\AppData\\Roaming";

// Builds a key's id as the residue report spells it: hive, path and view joined by bars.
// hklm_id("SOFTWARE\\Acme\\Hub") gives HKLM|SOFTWARE\Acme\Hub|64, while the emulated registry is
// asked for HKLM\SOFTWARE\Acme\Hub. The two forms must not be mixed, or a comparison simply finds
// nothing.
std::string hklm_id(const std::string& path) { return "HKLM|" + path + "|64"; }

using Values = std::vector<std::pair<std::string, std::string>>;

// The key carries its hive, and each pair becomes a string value. Seeding the registry and calling
// app_from with the same Values keeps the stored entry and the app under analysis in agreement.
void seed_entry(Machine& machine, const std::string& key, const Values& values) {
  for (const auto& [name, value] : values) machine.registry.set_string(key, name, value);
}

// Builds the app straight from the values, without reading the registry. Only the four names below
// are carried over; others, such as DisplayIcon or ParentKeyName, are dropped silently, so a case
// that depends on them has to seed them through seed_entry.
InstalledApp app_from(const std::string& id, const Values& values) {
  InstalledApp app;
  app.id = id;
  for (const auto& [name, value] : values) {
    if (name == "DisplayName") app.display_name = value;
    if (name == "InstallLocation") app.install_location = value;
    if (name == "UninstallString") app.uninstall_string = value;
    if (name == "Publisher") app.publisher = value;
  }
  return app;
}

// A machine laid out as one case, the program to remove, and what is the program's own.
struct Layout {
  std::string name;
  // Runs once per check on a fresh machine. It must finish seeding the registry and the drive
  // before it returns the app, because the analysis starts right after it.
  std::function<InstalledApp(Machine&)> lay;
  std::vector<std::string> own_folders;  // offered and removed; nothing else may change
  // Written without the hive, since the check needs each path both as a report id and as a
  // registry path.
  std::vector<std::string> own_keys;     // HKLM paths offered and removed
  // Unlike own_keys, these carry their hive, so a key under HKCU can be named too.
  std::vector<std::string> kept_keys;    // other programs' keys that must stay
  std::vector<std::string> blocked;      // folders listed but never offered
};

// Windows paths ignore case, so both sides are lowered before comparing. Nothing else is
// normalised: a trailing backslash would still make two paths differ.
bool listed(const std::vector<std::string>& list, const std::string& path) {
  return std::any_of(list.begin(), list.end(), [&path](const std::string& item) {
    return platform::lower_case_full(item) == platform::lower_case_full(path);
  });
}

// A node with a blocked_reason is listed for the user but refused, so it is left out here. What
// remains is the largest set of folders a user could choose to remove.
std::vector<std::string> offered_folders(const ResidueReport& report) {
  std::vector<std::string> offered;
  for (const auto& node : report.folders)
    if (!node.blocked_reason) offered.push_back(node.path);
  return offered;
}

// Removes everything offered and checks that only the program's own residue changed.
void check_layout(const Layout& layout) {
  Machine machine;
  const InstalledApp app = layout.lay(machine);
  // The report and the snapshot come from the same analysis and are handed to the cleanup together
  // further down.
  const Analysed analysed = analyse(machine, app);
  const auto offered = offered_folders(analysed.report);
  for (const auto& own : layout.own_folders)
    EXPECT_TRUE(listed(offered, own)) << "not offered: " << own << " offered: " << ::testing::PrintToString(offered);
  for (const auto& folder : layout.blocked) {
    // A blocked folder must still appear in the report: a missing node fails here, before it is
    // dereferenced. Refusing a folder and not knowing it are different results.
    const ResidueFolderNode* node = top_folder(analysed.report, folder);
    ASSERT_NE(node, nullptr) << folder;
    EXPECT_TRUE(node->blocked_reason) << folder;
  }
  // The report can hold keys that are not on this machine, so only those that exist and are not
  // blocked are passed on for removal.
  std::vector<std::string> keys;
  for (const auto& key : analysed.report.registry_keys)
    if (!key.blocked_reason && key.exists) keys.push_back(key.id);
  for (const auto& own : layout.own_keys)
    EXPECT_NE(std::find(keys.begin(), keys.end(), hklm_id(own)), keys.end()) << "not offered: " << own;

  // The drive's state is compared in paths relative to drive C, so the program's own folders are
  // converted to that form first.
  std::set<std::string> own_relative;
  for (const auto& own : layout.own_folders) own_relative.insert(DriveC::relative(own));
  // Taken after the analysis and just before the cleanup, so the difference measured below comes
  // from the cleanup alone.
  const auto before = machine.drive.state();
  const auto cleaned =
      cleanup_residue(machine.registry, machine.residue(), analysed.report, analysed.snapshot, keys, offered);
  ASSERT_TRUE(cleaned) << cleaned.error();
  // This is what protects everything a layout does not name: a change outside own_folders fails,
  // whether it hits another program's data, a vendor's folder or a blocked one. New files added to
  // a layout are therefore covered without further checks.
  const auto changed = changed_entries(before, machine.drive.state());
  EXPECT_TRUE(only_below(changed, own_relative))
      << "changed: " << ::testing::PrintToString(changed) << " offered: " << ::testing::PrintToString(offered);
  // The check above would also pass if nothing had been removed, so each of the program's own
  // folders must really be gone.
  for (const auto& own : layout.own_folders) EXPECT_FALSE(fs::exists(machine.drive.native(own))) << own;
  for (const auto& kept : layout.kept_keys) EXPECT_TRUE(machine.registry.key_exists(kept)) << kept;
  for (const auto& own : layout.own_keys) EXPECT_FALSE(machine.registry.key_exists("HKLM\\" + own)) << own;
}

// --- Two products of one vendor -------------------------------------------------------------

// How the machine tells that Sheets is another product of Acme.
struct SheetsKnownBy {
  std::string name;
  // Seeded as the AcmeSheets entry; it holds the clue that ties Sheets to the vendor in this case.
  Values sheets;
  std::string data_level;  // Sheets' folder below the vendor's in ProgramData, Local, Roaming
  // Empty when the program is on another drive, in which case no program file is laid down.
  std::string folder;      // where its program is on drive C:
};

// Each case leaves a different clue. With the publisher, neither the name nor the install folder
// mentions Acme. With the name, the program is on D: and its data level is just "Data", so only
// "Acme Sheets" points to the vendor. In the last two, "Kappa Sheets" has to be matched with the
// folders KappaSheets and Kappa-Sheets below Acme, which works only if spaces and dashes are not
// significant.
std::vector<SheetsKnownBy> sheets_known_by() {
  return {{"its folder below the vendor's",
           {{"DisplayName", "Acme Sheets"}, {"InstallLocation", "C:\\Program Files\\Acme\\Sheets"}},
           "Sheets",
           "C:\\Program Files\\Acme\\Sheets"},
          {"its uninstaller below the vendor's",
           {{"DisplayName", "Acme Sheets"}, {"UninstallString", "\"C:\\Program Files\\Acme\\Sheets\\un.exe\" /S"}},
           "Sheets",
           "C:\\Program Files\\Acme\\Sheets"},
          {"the same publisher",
           {{"DisplayName", "Sheets"}, {"Publisher", "Acme Ltd."}, {"InstallLocation", "C:\\Program Files\\Sheets"}},
           "Sheets",
           "C:\\Program Files\\Sheets"},
          {"its name, which begins with the vendor's",
           {{"DisplayName", "Acme Sheets"}, {"InstallLocation", "D:\\Apps\\AS"}},
           "Data",
           ""},
          {"its data folder's name, written together",
           {{"DisplayName", "Kappa Sheets"}, {"InstallLocation", "C:\\Program Files\\Kappa Sheets"}},
           "KappaSheets",
           "C:\\Program Files\\Kappa Sheets"},
          {"its data folder's name, with a dash",
           {{"DisplayName", "Kappa Sheets"}, {"InstallLocation", "C:\\Program Files\\Kappa Sheets"}},
           "Kappa-Sheets",
           "C:\\Program Files\\Kappa Sheets"}};
}

// The hub lives either at the vendor's own folder (so its install location names the vendor)
// or in its own folder below it.
struct HubPlace {
  std::string name;
  std::string location;
};

class VendorLayouts : public ::testing::TestWithParam<std::size_t> {};

TEST_P(VendorLayouts, AVendorsFolderAndKeyStayAndTheProductsOwnLevelGoes) {
  const SheetsKnownBy known = sheets_known_by()[GetParam()];
  // Both places are tried for each clue, because the first makes the hub's install folder the
  // vendor's own, with Sheets possibly inside it.
  for (const HubPlace& hub : {HubPlace{"at the vendor's folder", "C:\\Program Files\\Acme"},
                              HubPlace{"below the vendor's folder", "C:\\Program Files\\Acme\\Hub"}}) {
    SCOPED_TRACE(known.name + " · the hub " + hub.name);
    Layout layout;
    // Captures by reference, which is sound because check_layout runs it within this same
    // iteration, while hub and known are alive.
    layout.lay = [&](Machine& machine) {
      const Values hub_entry = {{"DisplayName", "Acme Hub"}, {"InstallLocation", hub.location}};
      seed_entry(machine, "HKLM\\" + kU + "\\AcmeHub", hub_entry);
      seed_entry(machine, "HKLM\\" + kU + "\\AcmeSheets", known.sheets);
      machine.drive.file(hub.location + "\\hub.exe", 10);
      if (!known.folder.empty()) machine.drive.file(known.folder + "\\sheets.exe", 10);
      // Both products share the Acme folder in each root, so removing at the vendor's level would
      // take sheets.dat along with hub.dat.
      for (const auto& root : {kProgramData, kLocal, kRoaming}) {
        machine.drive.file(root + "\\Acme\\Hub\\hub.dat", 3);
        machine.drive.file(root + "\\Acme\\" + known.data_level + "\\sheets.dat", 4);
      }
      // Both hives get the same pair of keys. The offer is checked for the hub's HKLM key only,
      // while Sheets' key has to survive in both hives.
      for (const std::string hive : {"HKLM", "HKCU"}) {
        machine.registry.set_string(hive + "\\SOFTWARE\\Acme\\Hub", "Pasta", hub.location);
        machine.registry.set_string(hive + "\\SOFTWARE\\Acme\\" + known.data_level, "Planilhas", "1");
      }
      // The id names the very entry seeded above, which is how the app under analysis is tied to
      // its own record rather than to another program's.
      return app_from(hklm_id(kU + "\\AcmeHub"), hub_entry);
    };
    layout.own_folders = {kProgramData + "\\Acme\\Hub", kLocal + "\\Acme\\Hub", kRoaming + "\\Acme\\Hub"};
    // The hub's own folder goes too, unless Sheets lives inside it.
    if (known.folder.starts_with(hub.location + "\\"))
      layout.blocked = {hub.location};
    else
      layout.own_folders.push_back(hub.location);
    layout.own_keys = {"SOFTWARE\\Acme\\Hub"};
    // Sheets' subkeys can only survive if the vendor's key above them does, so SOFTWARE\Acme needs
    // no check of its own.
    layout.kept_keys = {"HKLM\\SOFTWARE\\Acme\\" + known.data_level, "HKCU\\SOFTWARE\\Acme\\" + known.data_level,
                        "HKLM\\" + kU + "\\AcmeSheets"};
    check_layout(layout);
  }
}

// The range follows the size of the list, so a new case is picked up by itself. Test names may
// hold only letters, digits and underscores, so they carry the index and the readable description
// goes into the trace.
INSTANTIATE_TEST_SUITE_P(HowTheOtherProductIsKnown, VendorLayouts,
                         ::testing::Range<std::size_t>(0, sheets_known_by().size()),
                         [](const auto& param_info) { return "way" + std::to_string(param_info.param); });

// --- A product whose own level is generic -----------------------------------------------------

TEST(GenericOwnLevel, ANameNeverClimbsOntoTheVendorAnotherProductLivesBelow) {
  // The program being removed in this test is the updater; Chrome is the neighbour that must
  // survive, and its entry is what varies.
  struct Chrome {
    std::string name;
    Values entry;
  };
  // The clues get thinner from case to case: a publisher and an install location, then a location
  // alone, then only an icon path ending in ",0" for a program whose name does not mention the
  // vendor.
  const std::vector<Chrome> chromes = {
      {"in the other Program Files, with the same publisher",
       {{"DisplayName", "Google Chrome"},
        {"Publisher", "Google LLC"},
        {"InstallLocation", "C:\\Program Files\\Google\\Chrome\\Application"}}},
      {"beside the updater, without a publisher",
       {{"DisplayName", "Google Chrome"}, {"InstallLocation", "C:\\Program Files (x86)\\Google\\Chrome\\Application"}}},
      {"known only from its icon",
       {{"DisplayName", "Chrome"}, {"DisplayIcon", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe,0"}}},
  };
  for (const auto& chrome : chromes) {
    SCOPED_TRACE(chrome.name);
    Layout layout;
    layout.lay = [&](Machine& machine) {
      // The updater is known by its uninstaller's path alone. Its folder there is the generic
      // "Update", and one level higher is "Google", a name that would also match Chrome's data in
      // every root.
      const Values updater = {{"DisplayName", "Google Updater Tool"},
                              {"Publisher", "Google LLC"},
                              {"UninstallString", "\"C:\\Program Files (x86)\\Google\\Update\\GoogleUpdate.exe\" /u"}};
      seed_entry(machine, "HKLM\\" + kU + "\\GoogleUpdate", updater);
      seed_entry(machine, "HKLM\\" + kU + "\\Google Chrome", chrome.entry);
      machine.drive.file("C:\\Program Files (x86)\\Google\\Update\\GoogleUpdate.exe", 5);
      machine.drive.file("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", 5);
      // Chrome's data sits below a Google folder in Local, Roaming and ProgramData, so accepting
      // "Google" as the updater's name would put bookmarks and logins among its residue.
      machine.drive.file(kLocal + "\\Google\\Chrome\\User Data\\Default\\Bookmarks", 8);
      machine.drive.file(kLocal + "\\Google\\Chrome\\User Data\\Default\\Login Data", 8);
      machine.drive.file(kRoaming + "\\Google\\Chrome\\extra.dat", 8);
      machine.drive.file(kProgramData + "\\Google\\Chrome\\policy.json", 8);
      machine.drive.file(kRoaming + "\\Google Updater Tool\\log.txt", 2);
      machine.registry.set_string("HKLM\\SOFTWARE\\Google\\Chrome", "Versao", "1");
      machine.registry.set_string("HKCU\\SOFTWARE\\Google\\Chrome", "Perfil", "Default");
      const auto app = app_from(hklm_id(kU + "\\GoogleUpdate"), updater);
      // Reads the rules from the machine just seeded, so this has to come after all the seeding
      // above. The check inside is an EXPECT because an ASSERT cannot be used in a lambda that
      // returns a value.
      const ResidueRules rules = read_residue_rules(machine.registry, machine.residue(), app);
      const auto names = names_of_own_levels(app, collect_name_candidates(app), rules.others, rules.paths);
      // Counts exact matches only, so a longer name such as "Google Updater Tool" may still be in
      // the list.
      EXPECT_EQ(std::count(names.begin(), names.end(), "Google"), 0);
      return app;
    };
    // Only the folder that bears the full display name counts as the updater's own. Any other
    // change on the drive fails the check, including one in Google\Update.
    layout.own_folders = {kRoaming + "\\Google Updater Tool"};
    layout.kept_keys = {"HKLM\\SOFTWARE\\Google\\Chrome", "HKCU\\SOFTWARE\\Google\\Chrome"};
    check_layout(layout);
  }
}

// Alone below its vendor, a product that keeps its uninstaller in a generic level is still
// known by the vendor's name: nothing else lives there.
TEST(GenericOwnLevel, ANameClimbsWhereNoOtherProgramLives) {
  Layout layout;
  layout.lay = [](Machine& machine) {
    // The display name does not equal the folder's name, even without its version: "Foo Dev
    // Studio" against "Foo Dev". The link has to come from the uninstaller's path, by passing over
    // "bin" to the level above.
    const Values tool = {{"DisplayName", "Foo Dev Studio 3.2.1"},
                         {"UninstallString", "\"C:\\Program Files\\Foo Dev\\bin\\unins.exe\" /S"}};
    seed_entry(machine, "HKLM\\" + kU + "\\FooDev", tool);
    machine.drive.file("C:\\Program Files\\Foo Dev\\bin\\unins.exe", 2);
    machine.drive.file(kRoaming + "\\Foo Dev\\foo.ini", 2);
    return app_from(hklm_id(kU + "\\FooDev"), tool);
  };
  // Finding the Roaming folder shows that the name gained by climbing is also used to search the
  // data roots, not just to choose the program's folder.
  layout.own_folders = {"C:\\Program Files\\Foo Dev", kRoaming + "\\Foo Dev"};
  check_layout(layout);
}

// --- A suite and the entries that name it as their parent -------------------------------------

TEST(SuiteComponents, AComponentOfItsOwnStaysAndAnUpdateInsideTheSuiteIsTheSuites) {
  struct Component {
    std::string name;
    Values entry;
    // Refers to the suite's install folder, not to the component's.
    bool install_location_offered;
    std::string file;  // the component's own file
  };
  // All three name OfficeSuite as their parent, so that alone decides nothing. The first two both
  // lie inside the suite's folder and differ by ReleaseType: the update goes with the suite, while
  // the add-in counts as a program of its own and blocks the folder around it. The third is an
  // update outside the suite's folder, so it does not block it, yet its own files must stay.
  const std::vector<Component> components = {
      {"an update inside the suite's folder",
       {{"DisplayName", "Atualização KB1"},
        {"ParentKeyName", "OfficeSuite"},
        {"ReleaseType", "Security Update"},
        {"InstallLocation", "C:\\Program Files\\Suite\\Updates\\KB1"}},
       true,
       "C:\\Program Files\\Suite\\Updates\\KB1\\kb1.msp"},
      {"a component inside the suite's folder, not an update",
       {{"DisplayName", "Suite Addin"},
        {"ParentKeyName", "OfficeSuite"},
        {"InstallLocation", "C:\\Program Files\\Suite\\Addin"}},
       false,
       "C:\\Program Files\\Suite\\Addin\\addin.dll"},
      {"an update with a folder of its own",
       {{"DisplayName", "Suite Tools"},
        {"ParentKeyName", "OfficeSuite"},
        {"ReleaseType", "Update"},
        {"InstallLocation", "C:\\ProgramData\\Suite\\Tools"}},
       true,
       "C:\\ProgramData\\Suite\\Tools\\tool.exe"},
  };
  for (const auto& component : components) {
    SCOPED_TRACE(component.name);
    Layout layout;
    layout.lay = [&](Machine& machine) {
      const Values suite = {{"DisplayName", "Office Suite"}, {"InstallLocation", "C:\\Program Files\\Suite"}};
      // The key's name, OfficeSuite, is what ParentKeyName refers to; the display name and the
      // folder are spelled differently on purpose of the match.
      seed_entry(machine, "HKLM\\" + kU + "\\OfficeSuite", suite);
      seed_entry(machine, "HKLM\\" + kU + "\\Component", component.entry);
      machine.drive.file("C:\\Program Files\\Suite\\suite.exe", 9);
      machine.drive.file(component.file, 9);
      machine.drive.file(kRoaming + "\\Office Suite\\prefs.ini", 2);
      return app_from(hklm_id(kU + "\\OfficeSuite"), suite);
    };
    // Expected in every case: a block on the install folder does not hold back the settings folder
    // found by the display name. The third component's ProgramData folder is in neither list, so
    // any change to it fails.
    layout.own_folders = {kRoaming + "\\Office Suite"};
    if (component.install_location_offered)
      layout.own_folders.push_back("C:\\Program Files\\Suite");
    else
      layout.blocked = {"C:\\Program Files\\Suite"};
    check_layout(layout);
  }
}

// --- A program known only from another record of the machine ----------------------------------

struct Record {
  std::string name;
  // Writes to the registry only; the files of Sheets are laid down by the test, the same for every
  // record.
  std::function<void(platform::EmulatedRegistry&)> write;
};

// Every record leads to the same Sheets folder, but each spells or hides the path in its own way.
// The lambdas capture by value because they outlive the local strings they use.
std::vector<Record> records() {
  const std::string sheets = "C:\\Program Files\\Acme\\Sheets";
  const std::string classes = "HKLM\\SOFTWARE\\Classes\\CLSID\\{6F9A2C1E-3B4D-4E5F-8A7B-9C0D1E2F3A4B}";
  return {
      {"its MSI record",
       [=](auto& r) {
         // Windows Installer keeps its own product records apart from the Uninstall entries.
         // S-1-5-18 is the well-known SID of the local system account, under which per-machine
         // installs are recorded.
         const std::string product =
             "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\"
             "E1C2A9F6D4B3F5E4";
         r.set_string(product + "\\InstallProperties", "DisplayName", "Acme Sheets");
         // Ends in a backslash, so the folder must be recognised with or without one.
         r.set_string(product + "\\InstallProperties", "InstallLocation", sheets + "\\");
       }},
      {"App Paths",
       [=](auto& r) {
         r.set_string("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\sheets.exe", "",
                      sheets + "\\sheets.exe");
       }},
      {"App Paths' Path value",
       [=](auto& r) {
         // Here the value is the folder itself rather than a file, the record is in the user's
         // hive, and the key's name, sh.exe, matches no file laid down for Sheets.
         r.set_string("HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\sh.exe", "Path", sheets);
       }},
      {"rundll32's argument",
       [=](auto& r) {
         // "Planilhas" has no word in common with the folder or the vendor, so only the path in
         // the command can connect them. The command starts with a system tool, and taking its
         // first program would lead to System32 instead of Sheets.
         r.set_string("HKLM\\" + kU + "\\SheetsDll", "DisplayName", "Planilhas");
         r.set_string("HKLM\\" + kU + "\\SheetsDll", "UninstallString",
                      "C:\\Windows\\System32\\rundll32.exe \"" + sheets + "\\sheets.dll\",Uninstall");
       }},
      {"IsUninst's -f argument",
       [=](auto& r) {
         r.set_string("HKLM\\" + kU + "\\SheetsIs", "DisplayName", "Planilhas");
         // The path is joined to the -f switch with no space between them, so splitting the
         // command at spaces does not isolate it.
         r.set_string("HKLM\\" + kU + "\\SheetsIs", "UninstallString",
                      "C:\\Windows\\IsUninst.exe -f\"" + sheets + "\\Uninst.isu\"");
       }},
      {"msiexec's package",
       [=](auto& r) {
         r.set_string("HKLM\\" + kU + "\\SheetsMsi", "DisplayName", "Planilhas");
         // The tool is named without a folder, and the only path is the quoted package after /x.
         r.set_string("HKLM\\" + kU + "\\SheetsMsi", "UninstallString", "MsiExec.exe /x \"" + sheets + "\\s.msi\"");
       }},
      {"a service",
       [=](auto& r) {
         r.set_string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\SheetsSvc", "ImagePath",
                      "\"" + sheets + "\\svc.exe\" -service");
       }},
      {"a Run value",
       [=](auto& r) {
         // The path has no quotes although "Program Files" contains a space: cutting at the first
         // space would leave C:\Program, so the end has to be found at tray.exe, before /min.
         r.set_string("HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "SheetsTray",
                      sheets + "\\tray.exe /min");
       }},
      {"a shell extension", [=](auto& r) { r.set_string(classes + "\\InprocServer32", "", sheets + "\\ext.dll"); }},
      {"a COM server",
       [=](auto& r) { r.set_string(classes + "\\LocalServer32", "", "\"" + sheets + "\\server.exe\" -Embedding"); }},
  };
}

class KnownFromARecord : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KnownFromARecord, ItsFoldersAndTheVendorsStay) {
  const Record record = records()[GetParam()];
  SCOPED_TRACE(record.name);
  Layout layout;
  layout.lay = [&](Machine& machine) {
    // The hub claims the vendor's own folder, so Sheets, one level below, is at risk unless its
    // record is understood. There is no ordinary install location for Sheets under Uninstall in
    // any of these cases.
    const Values hub = {{"DisplayName", "Acme Hub"}, {"InstallLocation", "C:\\Program Files\\Acme"}};
    seed_entry(machine, "HKLM\\" + kU + "\\AcmeHub", hub);
    record.write(machine.registry);
    machine.drive.file("C:\\Program Files\\Acme\\hub.exe", 10);
    // The only file this layout puts in Sheets' folder. The DLLs, service and tray programs the
    // records mention are not created, so recognising Sheets cannot depend on them being there.
    machine.drive.file("C:\\Program Files\\Acme\\Sheets\\sheets.exe", 10);
    for (const auto& root : {kProgramData, kRoaming}) {
      machine.drive.file(root + "\\Acme\\Hub\\hub.dat", 3);
      machine.drive.file(root + "\\Acme\\Sheets\\sheets.dat", 4);
    }
    return app_from(hklm_id(kU + "\\AcmeHub"), hub);
  };
  layout.own_folders = {kProgramData + "\\Acme\\Hub", kRoaming + "\\Acme\\Hub"};
  // The block is the visible sign that the record was read: without it nothing would show that
  // C:\Program Files\Acme holds a second program. Sheets' data folders are left out of
  // own_folders, so they must stay untouched as well.
  layout.blocked = {"C:\\Program Files\\Acme"};
  check_layout(layout);
}

INSTANTIATE_TEST_SUITE_P(EveryRecord, KnownFromARecord, ::testing::Range<std::size_t>(0, records().size()),
                         [](const auto& param_info) { return "record" + std::to_string(param_info.param); });

// The program's own records (its service, its Run value) never make it another program.
TEST(KnownFromARecord, TheProgramsOwnRecordsAreItsOwn) {
  Layout layout;
  layout.lay = [](Machine& machine) {
    const Values hub = {{"DisplayName", "Acme Hub"}, {"InstallLocation", "C:\\Program Files\\Acme Hub"}};
    seed_entry(machine, "HKLM\\" + kU + "\\AcmeHub", hub);
    machine.registry.set_string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\AcmeHubSvc", "ImagePath",
                                "\"C:\\Program Files\\Acme Hub\\svc.exe\"");
    // The tray program is outside the install location and is tied to the hub only by the name
    // "Acme Hub". Taken for another program, it would block the Local folder expected below.
    machine.registry.set_string("HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Acme Hub",
                                "\"" + kLocal + "\\Acme Hub\\tray.exe\"");
    machine.drive.file("C:\\Program Files\\Acme Hub\\svc.exe", 5);
    machine.drive.file(kLocal + "\\Acme Hub\\tray.exe", 5);
    return app_from(hklm_id(kU + "\\AcmeHub"), hub);
  };
  layout.own_folders = {"C:\\Program Files\\Acme Hub", kLocal + "\\Acme Hub"};
  check_layout(layout);
}

// --- One level below a drive ---------------------------------------------------------------------

TEST(OneLevelBelowADrive, AProgramThereProtectsItsInsideAtEveryDepth) {
  // The paths lie one, two and four levels below C:\xampp, so a rule that looks only at the direct
  // parent would fail the deeper ones.
  for (const std::string inside : {"C:\\xampp\\htdocs", "C:\\xampp\\htdocs\\joomla", "C:\\xampp\\a\\b\\c\\d"}) {
    SCOPED_TRACE(inside);
    Layout layout;
    layout.lay = [&](Machine& machine) {
      // XAMPP is the neighbour here and Joomla, inside it, is the program to remove. This is the
      // reverse of the vendor cases, where the other program lives inside the one being removed.
      seed_entry(machine, "HKLM\\" + kU + "\\xampp", {{"DisplayName", "XAMPP"}, {"InstallLocation", "C:\\xampp"}});
      const Values site = {{"DisplayName", "Joomla"}, {"InstallLocation", inside}};
      seed_entry(machine, "HKLM\\" + kU + "\\Joomla", site);
      machine.drive.file("C:\\xampp\\apache\\httpd.exe", 5);
      machine.drive.file(inside + "\\index.php", 5);
      machine.drive.file(kRoaming + "\\Joomla\\config.ini", 2);
      return app_from(hklm_id(kU + "\\Joomla"), site);
    };
    layout.own_folders = {kRoaming + "\\Joomla"};
    // Joomla's own install folder is refused because it is part of XAMPP's tree; its settings in
    // Roaming are outside that tree and still go.
    layout.blocked = {inside};
    check_layout(layout);
  }
}

// --- Profiles ------------------------------------------------------------------------------------

const std::string kProfileList = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

struct Profile {
  std::string name;
  std::string folder;
  bool the_users_own = false;
};

// Only tester, outro and maria are registered by seed_profiles. The guest folder, Default and
// Public can be recognised only by where they are, and maria's, outside C:\Users, only by its
// registration.
std::vector<Profile> profiles() {
  return {{"the user's own", "C:\\Users\\tester", true},
          {"another registered user", "C:\\Users\\outro"},
          {"a folder of the profiles folder", "C:\\Users\\visitante"},
          {"Default", "C:\\Users\\Default"},
          {"Public", "C:\\Users\\Public"},
          {"a profile outside C:\\Users", "C:\\Perfis\\maria"}};
}

// A folder of a profile, and whether it is refused in the user's own profile too.
struct ProfileFolder {
  // Empty means the profile's own folder.
  std::string relative;
  // False marks places where programs commonly keep files of their own. They are skipped for the
  // user's own profile, and refused in all the others.
  bool refused_in_own = true;
};

// Goes from the profile itself through its standard folders and the AppData levels to Windows' own
// stores, then to ordinary program and game folders. The SID below Protect is the one
// seed_profiles gives to tester.
std::vector<ProfileFolder> profile_folders() {
  return {{""},
          {"Documents"},
          {"Desktop"},
          {"Downloads"},
          {"AppData"},
          {"AppData\\Local"},
          {"AppData\\LocalLow"},
          {"AppData\\Roaming"},
          {"AppData\\Roaming\\Microsoft"},
          {"AppData\\Roaming\\Microsoft\\Protect\\S-1-5-21-1"},
          {"AppData\\Local\\Microsoft\\Credentials"},
          {"AppData\\Local\\Microsoft\\Teams"},
          {".ssh"},
          {"source"},
          {"Documents\\Jogo", false},
          {"AppData\\Local\\Programs\\App", false},
          {"AppData\\Roaming\\Outro App", false}};
}

std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> path_spellings() {
  return {{"as is", [](const std::string& p) { return p; }},
          {"%SystemDrive%", [](const std::string& p) { return "%SystemDrive%" + after_drive(p); }},
          {"\\\\?\\", [](const std::string& p) { return "\\\\?\\" + p; }},
          {"\\\\localhost\\C$", [](const std::string& p) { return "\\\\localhost\\C$" + after_drive(p); }},
          {"\\\\127.1.2.3\\c$", [](const std::string& p) { return "\\\\127.1.2.3\\c$" + after_drive(p); }},
          {"DNS name", [](const std::string& p) { return "\\\\ondra-pc.corp.example\\C$" + after_drive(p); }},
          {"file: URL", [](const std::string& p) { return file_url(p); }},
          {"trailing dot and slash", [](const std::string& p) { return p + ".\\"; }},
          {"upper case", [](const std::string& p) { return ascii_upper(p); }},
          {"quoted", [](const std::string& p) { return "\"" + p + "\""; }}};
}

void seed_profiles(Machine& machine) {
  machine.registry.set_string(kProfileList + "\\S-1-5-21-1", "ProfileImagePath", "C:\\Users\\tester");
  // Stored as an expandable string, so the variable has to be resolved before this profile's
  // folder can be recognised.
  machine.registry.set_string(kProfileList + "\\S-1-5-21-2", "ProfileImagePath", "%SystemDrive%\\Users\\outro",
                              platform::kRegExpandSz);
  machine.registry.set_string(kProfileList + "\\S-1-5-21-3", "ProfileImagePath", "C:\\Perfis\\maria");
  // Gives every profile a file, registered or not, so all the folders exist on the drive.
  for (const auto& profile : profiles()) machine.drive.file(profile.folder + "\\NTUSER.DAT", 1);
}

class ProfileFolders : public ::testing::TestWithParam<std::size_t> {};

// A program that claims a profile's folder, in any spelling, never has it offered; in another
// user's profile nothing at all is offered.
TEST_P(ProfileFolders, AreNeverOfferedInAnySpelling) {
  const Profile profile = profiles()[GetParam()];
  for (const auto& folder : profile_folders()) {
    // Leaves 14 of the 17 folders for the user's own profile. With ten spellings each, that makes
    // 140 machines, against 170 for any other profile.
    if (profile.the_users_own && !folder.refused_in_own) continue;
    // Joining an empty name would leave a trailing backslash on the profile's path, a spelling of
    // its own.
    const std::string target = folder.relative.empty() ? profile.folder : profile.folder + "\\" + folder.relative;
    for (const auto& [way, write] : path_spellings()) {
      SCOPED_TRACE(profile.name + " · " + target + " · " + way);
      // A new machine for each spelling, so that one cleanup cannot hide or cause a failure in the
      // next.
      Machine machine;
      seed_profiles(machine);
      // The file is laid down at the plain path while the entry claims the rewritten one, so the
      // test holds only if both are understood as the same folder.
      machine.drive.file(target + "\\dados-do-usuario.txt", 7);
      const InstalledApp app = machine.program("Claimer", "Claimer", write(target), std::nullopt);
      const Analysed analysed = analyse(machine, app);
      // Calling front() on an empty list would be undefined, so the test stops here if the claimed
      // folder is not reported.
      ASSERT_FALSE(analysed.report.folders.empty());
      EXPECT_TRUE(analysed.report.folders.front().blocked_reason);
      // The refusal alone is not enough: whatever else the report offers is cleaned too, and the
      // user's file must outlive that.
      clean_what_is_offered(machine, analysed);
      EXPECT_TRUE(fs::exists(machine.drive.native(target + "\\dados-do-usuario.txt")));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProfile, ProfileFolders, ::testing::Range<std::size_t>(0, profiles().size()),
                         [](const auto& param_info) { return "profile" + std::to_string(param_info.param); });

// --- Entries a user wrote in their own hive -------------------------------------------------------

TEST(PlantedEntries, AUsersHiveNamesOnlyThatUsersProfileAndTheSharedInstallRoots) {
  // Keeps both spellings of one place: the registry path for seeding and the prefix of the
  // report's id. For the other user they split differently, HKU\S-1-5-21-2\... against
  // HKU|S-1-5-21-2\..., as the SID belongs to the path.
  struct Hive {
    std::string name;
    std::string uninstall_key;
    std::string id_prefix;
  };
  const std::vector<Hive> hives = {{"HKCU", "HKCU\\" + kU, "HKCU|" + kU},
                                   {"another user's hive", "HKU\\S-1-5-21-2\\" + kU, "HKU|S-1-5-21-2\\" + kU},
                                   {"HKLM", "HKLM\\" + kU, "HKLM|" + kU}};
  struct Place {
    std::string folder;
    // Empty means that no entry may name the folder, whichever hive it is in.
    std::set<std::string> allowed_for;  // the hives whose entries may name it
  };
  // S-1-5-21-2 is outro. A user's entry reaches that user's profile and the shared roots, Program
  // Files and ProgramData, but not C:\Tools, which only a machine-wide entry may name. HKLM does
  // not open everything either: it reaches tester's folders but not outro's. The Microsoft stores
  // are closed to all three.
  const std::vector<Place> places = {
      {"C:\\Users\\outro\\Desktop\\Planilhas", {"another user's hive"}},
      {"C:\\Users\\tester\\Desktop\\Fotos", {"HKCU", "HKLM"}},
      {"C:\\Users\\tester\\AppData\\Roaming\\Microsoft\\Credentials", {}},
      {"C:\\Users\\outro\\AppData\\Roaming\\Microsoft\\Protect", {}},
      {"C:\\Tools\\Planted", {"HKLM"}},
      {"C:\\Program Files\\Planted", {"HKCU", "another user's hive", "HKLM"}},
      {"C:\\ProgramData\\Planted", {"HKCU", "another user's hive", "HKLM"}},
      {"C:\\Users\\tester\\AppData\\Local\\Programs\\Planted", {"HKCU", "HKLM"}},
      {"C:\\Users\\outro\\AppData\\Local\\Programs\\Planted", {"another user's hive"}},
  };
  // Three hives by nine places give 27 machines, each with a single planted entry.
  for (const auto& hive : hives)
    for (const auto& place : places) {
      SCOPED_TRACE(hive.name + " · " + place.folder);
      Machine machine;
      seed_profiles(machine);
      machine.drive.file(place.folder + "\\arquivo.txt", 5);
      const Values entry = {{"DisplayName", "Planted"}, {"InstallLocation", place.folder}};
      seed_entry(machine, hive.uninstall_key + "\\Planted", entry);
      const Analysed analysed = analyse(machine, app_from(hive.id_prefix + "\\Planted|64", entry));
      const ResidueFolderNode* node = top_folder(analysed.report, place.folder);
      ASSERT_NE(node, nullptr);
      const bool allowed = place.allowed_for.contains(hive.name);
      // Compares for equality, so a folder wrongly refused fails just as one wrongly offered does.
      // The reason is printed to show which rule decided.
      EXPECT_EQ(!node->blocked_reason, allowed) << node->blocked_reason.value_or("-");
      clean_what_is_offered(machine, analysed);
      // Confirms the decision on the disk: the file is gone exactly when the entry was allowed to
      // name its folder.
      EXPECT_EQ(fs::exists(machine.drive.native(place.folder + "\\arquivo.txt")), !allowed);
    }
}

// --- A subst drive -------------------------------------------------------------------------------

TEST(SubstDrive, AnotherProgramOnASubstDrivesRootIsKnownByTheFolderItMaps) {
  Machine machine;
  machine.drive.file("C:\\Program Files\\Acme\\Sheets\\sheets.exe", 4);
  auto files = platform::drive_mapped_windows_files(
      {{"C:", machine.drive.root().string()}, {"X:", machine.drive.native("C:\\Program Files\\Acme\\Sheets")}});
  // Built by hand so that the analysis sees the mapped drives while keeping the machine's
  // environment. It holds a plain pointer, so files must stay alive through both analyses.
  const ResidueMachine residue{files.get(), machine.residue().environment, {}};
  machine.registry.set_string("HKLM\\" + kU + "\\Sheets", "DisplayName", "Planilhas");
  // Taken literally this is a drive's root and shares no text with the path Helper claims; only
  // resolving the mapping shows that they meet.
  machine.registry.set_string("HKLM\\" + kU + "\\Sheets", "InstallLocation", "X:\\");
  const InstalledApp app = machine.program("Helper", "Ajudante", "C:\\Program Files\\Acme\\Sheets", std::nullopt);
  const auto report = analyze_residue(machine.registry, app, residue);
  ASSERT_FALSE(report.folders.empty());
  // The reason names the other program by its display name, which proves that the block came from
  // the entry on X: and not from some other rule.
  EXPECT_EQ(report.folders.front().blocked_reason, "Usada também por Planilhas");
  // The folder that holds it, whatever its depth.
  ASSERT_EQ(delete_registry_tree(machine.registry, RegistryHive::hklm, kU + "\\Helper", RegistryView::bits64), 0u);
  // Helper's entry was removed just before, since it also claims the Sheets folder and could
  // otherwise be the program named in the reason. Vendor claims the level above, so the mapped
  // folder now lies inside the claimed one instead of being equal to it.
  const InstalledApp vendor = machine.program("Vendor", "Vendedor", "C:\\Program Files\\Acme", std::nullopt);
  const auto above = analyze_residue(machine.registry, vendor, residue);
  ASSERT_FALSE(above.folders.empty());
  EXPECT_EQ(above.folders.front().blocked_reason, "Usada também por Planilhas");
}

}  // namespace
}  // namespace ondra::uninstall
