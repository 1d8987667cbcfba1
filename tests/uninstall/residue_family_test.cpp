// The residue rules over whole families of machines, generated rather than listed: every way
// Windows lets another program's place be written (each spelling of its path, each field of
// its Uninstall entry, each registry view, visible or hidden), every protected root in each
// spelling, every folder level that names no program. For each machine the analysis must
// block what the other program or the user still uses, and a cleanup of everything it offers
// unblocked must change nothing else on the drive or in the registry.
#include <gtest/gtest.h>

#include "residue_machine.hpp"

namespace ondra::uninstall {
namespace {

using namespace family;

// --- Another program's place -----------------------------------------------------------------

struct View {
  std::string name;
  std::string uninstall_key;  // the folder its entries are in
  // When set, the other program's entry gets the hub's own key name and display name, so nothing
  // but the registry view tells the two apart.
  bool same_key_as_the_hub = false;
};

// The entries differ in root key, registry view and owner. The WOW6432Node path is written out in
// full because the 32-bit entry sits in a different branch from the one that kU names.
std::vector<View> views() {
  return {{"HKLM 64-bit", "HKLM\\" + kU},
          {"HKLM 32-bit, the hub's own key name and display name",
           "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", true},
          {"HKCU", "HKCU\\" + kU},
          {"another user's profile", "HKU\\S-1-5-21-2\\" + kU}};
}

// A state of the other program's entry that may keep it out of the usual list of installed
// programs. `mark` adds the values that cause it. `named` says whether a DisplayName is written,
// which also decides the name expected in the blocked reason.
struct Visibility {
  std::string name;
  bool named = true;
  std::function<void(platform::EmulatedRegistry&, const std::string&)> mark;
};

std::vector<Visibility> visibilities() {
  return {{"visible", true, [](auto&, const auto&) {}},
          {"system component", true,
           [](platform::EmulatedRegistry& r, const std::string& key) { r.set_dword(key, "SystemComponent", 1); }},
          {"update of another entry", true,
           [](platform::EmulatedRegistry& r, const std::string& key) {
             // This test creates no OfficeSuite entry, so the update has to count as a user of the
             // folder on its own.
             r.set_string(key, "ParentKeyName", "OfficeSuite");
           }},
          {"no display name", false, [](auto&, const auto&) {}}};
}

// Which value of the entry names the folder, written as `spelling` writes a path.
struct Field {
  std::string name;
  // The registry value that receives the text. `name` above serves the trace output.
  std::string value;
  std::function<std::string(const Spelling&, const std::string& folder)> text;
};

// The test writes one of these per machine, so each value alone has to be enough to tie the entry
// to the folder. The spelling is applied to the complete file path first, and the switch or icon
// index is appended after it, as in `...\Prod\prod.exe` followed by `,0`.
std::vector<Field> fields() {
  return {{"InstallLocation", "InstallLocation",
           [](const Spelling& s, const std::string& folder) { return s.write(folder); }},
          {"UninstallString only", "UninstallString",
           [](const Spelling& s, const std::string& folder) { return s.write(folder + "\\unins000.exe") + " /S"; }},
          {"QuietUninstallString only", "QuietUninstallString",
           [](const Spelling& s, const std::string& folder) {
             return s.write(folder + "\\unins000.exe") + " /VERYSILENT";
           }},
          {"DisplayIcon only", "DisplayIcon",
           [](const Spelling& s, const std::string& folder) { return s.write(folder + "\\prod.exe") + ",0"; }}};
}

// One test per spelling, so that the table runs in parallel.
class AnotherProgramsPlace : public ::testing::TestWithParam<std::size_t> {};

// Builds a hub program whose folder contains a second program, Prod, and gives Prod one uninstall
// entry in the chosen spelling. The analysis must then block the hub's folder and its vendor key
// with a reason that names Prod's entry, and the cleanup that follows must leave that entry in
// place. Two hubs, four fields, four views and four visibilities make 128 machines per spelling.
TEST_P(AnotherProgramsPlace, ProtectsEveryFolderAndKeyThatHoldsIt) {
  const Spelling spelling = spellings()[GetParam()];
  // The second name starts with a letter outside ASCII, so matching of paths, keys and display
  // names is also exercised on such text.
  for (const std::string hub : {"Acme", "Éter"}) {
    const std::string hub_folder = kProgramFiles + "\\" + hub;
    const std::string product = hub_folder + "\\Prod";
    for (const auto& field : fields())
      for (const auto& view : views())
        for (const auto& visibility : visibilities()) {
          SCOPED_TRACE(hub + " · " + spelling.name + " · " + field.name + " · " + view.name + " · " + visibility.name);
          // A new machine for each combination, because the cleanup at the end changes both the
          // drive and the registry.
          Machine machine;
          // Prod lives inside the hub's folder, so deleting the hub's folder would take the other
          // program with it.
          for (const std::string file : {"hub.exe", "unins000.exe", "Prod\\prod.exe", "Prod\\unins000.exe"})
            machine.drive.file(hub_folder + "\\" + file, 10);
          // Belongs to neither program and gives the cleanup something unrelated that it has to
          // leave alone.
          machine.drive.file("C:\\Program Files (x86)\\Other\\other.exe", 3);
          machine.drive.file("C:\\Users\\tester\\AppData\\Roaming\\" + hub + " Hub\\hub.ini", 4);
          const InstalledApp app =
              machine.program("AcmeHub", hub + " Hub", hub_folder, "\"" + hub_folder + "\\unins000.exe\" /S");
          // The settings of Prod sit below the hub's vendor key. That makes the vendor key shared
          // in the same way as the folder.
          machine.registry.add_key("HKLM\\SOFTWARE\\" + hub + "\\Prod\\Settings");

          // In the 32-bit row this ends in AcmeHub, the same name as the hub's entry in the 64-bit
          // view; in the other rows it ends in Prod.
          const std::string other_key =
              view.uninstall_key + "\\" + (view.same_key_as_the_hub ? std::string("AcmeHub") : std::string("Prod"));
          const std::string other_name = view.same_key_as_the_hub ? hub + " Hub" : std::string("Prod");
          if (visibility.named) machine.registry.set_string(other_key, "DisplayName", other_name);
          visibility.mark(machine.registry, other_key);
          // The value type comes with the spelling, since Windows separates plain strings from
          // expandable ones that hold variables such as %SystemDrive%.
          machine.registry.set_string(other_key, field.value, field.text(spelling, product), spelling.type);
          // Without a display name, the reason falls back on the last part of the entry's key:
          // Prod in most views, AcmeHub in the 32-bit one.
          const std::string used_by =
              "Usada também por " + (visibility.named ? other_name : other_key.substr(other_key.rfind('\\') + 1));

          const Analysed analysed = analyse(machine, app);
          const ResidueFolderNode* hub_node = top_folder(analysed.report, hub_folder);
          // The pointer is dereferenced on the next line, so a missing node has to end the test
          // here.
          ASSERT_NE(hub_node, nullptr);
          // Comparing the whole text, not just its presence, proves that the folder was blocked on
          // account of this entry and not for some unrelated reason.
          EXPECT_EQ(hub_node->blocked_reason, used_by);
          const RegistryResidue* hub_key = key_found(analysed.report, "HKLM|SOFTWARE\\" + hub + "|64");
          ASSERT_NE(hub_key, nullptr);
          EXPECT_EQ(hub_key->blocked_reason, used_by);

          clean_what_is_offered(machine, analysed);
          EXPECT_TRUE(machine.registry.key_exists(other_key));
          EXPECT_TRUE(machine.registry.key_exists("HKLM\\SOFTWARE\\" + hub + "\\Prod\\Settings"));
          // The hub's own entry must be gone, so a cleanup that does nothing cannot pass. In the
          // 32-bit row this also shows that removing the 64-bit AcmeHub leaves its namesake in the
          // other view.
          EXPECT_FALSE(machine.registry.key_exists("HKLM\\" + kU + "\\AcmeHub"));
        }
  }
}

// The suffix is built from the index because GoogleTest accepts just letters, digits and
// underscores in a parameterized test name. The index matches the position in spellings().
INSTANTIATE_TEST_SUITE_P(EverySpelling, AnotherProgramsPlace, ::testing::Range<std::size_t>(0, spellings().size()),
                         [](const auto& param_info) { return "spelling" + std::to_string(param_info.param); });

// The 64-bit and 32-bit programs of one name are two programs; a per-user program read in
// both views, or again through HKU, is one.
TEST(ResidueFamily, OneKeyReadTwiceIsOneProgramAndTwoViewsOfHklmAreTwo) {
  Machine machine;
  machine.drive.file("C:\\Users\\tester\\AppData\\Local\\Programs\\Pad\\pad.exe", 5);
  const std::string own = "HKCU\\" + kU + "\\Pad";
  machine.registry.set_string(own, "DisplayName", "Pad");
  machine.registry.set_string(own, "InstallLocation", "C:\\Users\\tester\\AppData\\Local\\Programs\\Pad");
  InstalledApp app;
  // The id joins root key, key path and view with bars. The loop below changes the root or the
  // view while the registry keeps its single Pad entry.
  app.id = "HKCU|" + kU + "\\Pad|64";
  app.display_name = "Pad";
  app.install_location = "C:\\Users\\tester\\AppData\\Local\\Programs\\Pad";
  for (const std::string& id :
       std::vector<std::string>{"HKCU|" + kU + "\\Pad|32", "HKU|S-1-5-21-1\\" + kU + "\\Pad|64"}) {
    SCOPED_TRACE(id);
    InstalledApp seen_again = app;
    seen_again.id = id;
    // If the entry under HKCU were taken for a second program, it would claim the same install
    // location and block the folder from its own owner.
    const auto report = analyze_residue(machine.registry, seen_again, machine.residue());
    ASSERT_FALSE(report.folders.empty());
    // The message is evaluated when the expectation fails, which is exactly when there is a reason
    // to dereference.
    EXPECT_FALSE(report.folders[0].blocked_reason) << *report.folders[0].blocked_reason;
  }
}

// --- Protected roots ---------------------------------------------------------------------------

TEST(ResidueFamily, NoProtectedRootIsEverOffered) {
  // Each root, with a file of the user's in it; the program claims the root as its location.
  const std::vector<std::string> roots = {
      "C:\\Users\\outro",           "C:\\Users\\Default",
      "C:\\Users\\Public",          "C:\\Users",
      "C:\\ProgramData\\Microsoft", "C:\\ProgramData\\Package Cache",
      "C:\\Users\\tester\\.ssh",    "C:\\Users\\tester\\.gnupg",
      "C:\\Users\\tester\\.config", "C:\\Users\\tester\\source",
      "C:\\Users\\tester\\repos",   "C:\\Users\\tester",
      "C:\\Perfis\\maria",  // a profile outside C:\Users, known only from the profile list
  };
  // Ways to write the same folder. For `C:\Users` they give `%SystemDrive%\Users`, `\\?\C:\Users`,
  // `\\localhost\C$\Users`, `C:\Users.\`, `C:\USERS` and the path in quotes, next to the plain
  // form. A protection that compared raw text would miss most of them.
  const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> ways = {
      {"as is", [](const std::string& p) { return p; }},
      {"%SystemDrive%", [](const std::string& p) { return "%SystemDrive%" + after_drive(p); }},
      {"\\\\?\\", [](const std::string& p) { return "\\\\?\\" + p; }},
      {"\\\\localhost\\C$", [](const std::string& p) { return "\\\\localhost\\C$" + after_drive(p); }},
      {"trailing dot and slash", [](const std::string& p) { return p + ".\\"; }},
      {"upper case", [](const std::string& p) { return ascii_upper(p); }},
      {"quoted", [](const std::string& p) { return "\"" + p + "\""; }},
  };
  // Thirteen roots in seven spellings give 91 machines, each claiming one root.
  for (const auto& root : roots)
    for (const auto& [way, write] : ways) {
      SCOPED_TRACE(root + " · " + way);
      Machine machine;
      const std::string list = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
      // Stored as an expandable string, so the variable has to be resolved before this profile can
      // be matched with `C:\Users\outro`.
      machine.registry.set_string(list + "\\S-1-5-21-2", "ProfileImagePath", "%SystemDrive%\\Users\\outro",
                                  platform::kRegExpandSz);
      machine.registry.set_string(list + "\\S-1-5-21-3", "ProfileImagePath", "C:\\Perfis\\maria");
      // The files go into all the roots, not just the claimed one, so neighbouring roots hold data
      // during the cleanup too.
      for (const std::string& folder : roots) machine.drive.file(folder + "\\dados-do-usuario.txt", 7);
      machine.drive.file("C:\\Users\\tester\\.ssh\\id_ed25519", 9);
      // With no uninstall command given, the claimed location is what leads the analysis to the
      // root.
      const InstalledApp app = machine.program("Claimer", "Claimer", write(root), std::nullopt);
      const Analysed analysed = analyse(machine, app);
      // The root has to appear in the report as a blocked folder, not be silently left out;
      // front() below also needs an element.
      ASSERT_FALSE(analysed.report.folders.empty());
      const auto& node = analysed.report.folders.front();
      EXPECT_TRUE(node.blocked_reason);
      // Asks for the blocked folder by its path, as a caller that ignores the report's block
      // would. The cleanup itself must refuse and return false.
      EXPECT_FALSE(
          cleanup_residue(machine.registry, machine.residue(), analysed.report, analysed.snapshot, {}, {node.path}));
      clean_what_is_offered(machine, analysed);
      EXPECT_TRUE(fs::exists(machine.drive.native(root + "\\dados-do-usuario.txt")));
    }
}

// --- Names -------------------------------------------------------------------------------------

TEST(ResidueFamily, AFolderLevelThatNamesNoProgramNeverBecomesAName) {
  // Generic folder words in differing case, architectures, version numbers and GUIDs with and
  // without braces. None of them identifies a program, yet each is a plausible folder between a
  // program's root and its uninstaller.
  const std::vector<std::string> levels = {"bin",
                                           "Bin",
                                           "tools",
                                           "uninstall",
                                           "uninst",
                                           "installer",
                                           "setup",
                                           "x64",
                                           "x86",
                                           "app",
                                           "common",
                                           "3.2.1",
                                           "v2",
                                           "12",
                                           "app-1.0.9",
                                           "lib",
                                           "Uninstaller",
                                           "{6F9A2C1E-3B4D-4E5F-8A7B-9C0D1E2F3A4B}",
                                           "6F9A2C1E-3B4D-4E5F-8A7B-9C0D1E2F3A4B"};
  for (const auto& level : levels) {
    SCOPED_TRACE(level);
    // One machine serves both display names of a level, so the second pass runs on what the first
    // cleanup left.
    Machine machine;
    // The user's own folders of that name, below every search root.
    for (const std::string root : {"C:\\Program Files", "C:\\ProgramData", "C:\\Users\\tester\\AppData\\Local",
                                   "C:\\Users\\tester\\AppData\\Roaming"})
      machine.drive.file(root + "\\" + level + "\\do-usuario.txt", 6);
    machine.drive.file("C:\\Program Files\\Foo Dev\\" + level + "\\unins.exe", 2);
    machine.drive.file("C:\\Users\\tester\\AppData\\Roaming\\Foo Dev\\foo.ini", 2);
    // The second display name is the level itself, so the word must be rejected when it comes from
    // the entry's name as well as from the path.
    for (const std::string& display : std::vector<std::string>{"Foo Dev Studio 3.2.1", level}) {
      const InstalledApp app = machine.program("FooDev", display, std::nullopt,
                                               "\"C:\\Program Files\\Foo Dev\\" + level + "\\unins.exe\" /S");
      const auto names = collect_name_candidates(app);
      EXPECT_EQ(std::count(names.begin(), names.end(), level), 0) << display;
      // Guards against rejecting too much. When the display name is the bare level, the uninstall
      // command is the one given text that still contains `Foo Dev`.
      EXPECT_NE(std::find(names.begin(), names.end(), "Foo Dev"), names.end()) << display;
      const Analysed analysed = analyse(machine, app);
      clean_what_is_offered(machine, analysed);
      // Had the level become a candidate name, this folder of the user's would match it and could
      // be offered for deletion.
      EXPECT_TRUE(fs::exists(machine.drive.native("C:\\Users\\tester\\AppData\\Local\\" + level + "\\do-usuario.txt")));
    }
  }
}

}  // namespace
}  // namespace ondra::uninstall
