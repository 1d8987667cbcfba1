// The residue analysis over an emulated registry and Windows files held in memory: names,
// registry candidates, path safety rules, folder trees and their limits, the snapshot.
#include "uninstall/residue.hpp"

#include <gtest/gtest.h>

#include "fake_windows_files.hpp"
#include "platform/registry_emulated.hpp"

namespace ondra::uninstall {
namespace {

using testing::FakeWindowsFiles;

// Fills in the id alone, which is enough for tests that only take a snapshot of the key.
RegistryResidue key_with_id(std::string id) {
  RegistryResidue key;
  key.id = std::move(id);
  return key;
}

const std::string kU = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The names keep this exact case, because the lookup in machine_over does not fold it.
std::map<std::string, std::string> windows_environment() {
  return {{"ProgramFiles", "C:\\Program Files"},
          {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
          {"PROGRAMDATA", "C:\\ProgramData"},
          {"LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local"},
          {"APPDATA", "C:\\Users\\ana\\AppData\\Roaming"},
          {"USERPROFILE", "C:\\Users\\ana"},
          {"WINDIR", "C:\\Windows"}};
}

ResidueMachine machine_over(FakeWindowsFiles& files,
                            std::map<std::string, std::string> environment = windows_environment()) {
  // The environment is captured by value and outlives this call. The files are held by pointer, so
  // the caller has to keep them alive.
  return ResidueMachine{&files,
                        [environment](std::string_view name) -> std::optional<std::string> {
                          // An exact match: asking for "programfiles" finds nothing here, although
                          // "ProgramFiles" is set.
                          auto found = environment.find(std::string(name));
                          if (found == environment.end()) return std::nullopt;
                          return found->second;
                        },
                        {}};
}

// The id names the Uninstall key Foo whatever the display name is, so a test that registers the
// key has to use Foo.
InstalledApp app_named(std::string display_name) {
  InstalledApp app;
  app.id = "HKLM|" + kU + "\\Foo|64";
  app.display_name = std::move(display_name);
  return app;
}

OtherProgram other_program(std::string name, std::optional<std::string> location,
                           std::vector<std::string> folders = {}) {
  OtherProgram other;
  // The id is built before the next line moves the name away.
  other.id = "HKLM|" + kU + "\\" + name + "|64";
  other.display_name = std::move(name);
  // The location goes into the footprint, while folders are a separate list. A test can thus give
  // a program either one without the other.
  if (location) other.footprint.push_back(std::move(*location));
  other.folders = std::move(folders);
  return other;
}

// The rules with the given roots and programs, over the machine's files.
ResidueRules rules_with(const ResidueMachine& machine, const std::vector<std::string>& roots,
                        const std::vector<OtherProgram>& others) {
  // Roots and other programs are added after construction, and a path check sees only what has
  // been added by then.
  ResidueRules rules(machine);
  for (const auto& root : roots) rules.protect(root);
  for (const auto& other : others) rules.add_other(other);
  return rules;
}

// The machine's own protected roots and no other program.
ResidueRules machine_rules(const ResidueMachine& machine, const std::vector<OtherProgram>& others = {}) {
  // The registry is empty, so the roots come from the machine's environment and known folders
  // alone.
  platform::EmulatedRegistry registry;
  // The rules exist before their roots do, because finding the protected roots needs the rules'
  // own path data.
  ResidueRules rules(machine);
  for (const auto& root : protected_install_roots(registry, rules.paths, machine)) rules.protect(root);
  for (const auto& other : others) rules.add_other(other);
  return rules;
}

// The result keeps the case of the input and has no closing separator, so the drive root becomes
// "C:". A share loses one of its two leading backslashes. In "C:\..\..\x" the first ".." removes
// the drive itself and the second finds nothing to remove, which leaves the relative "x".
TEST(WindowsPaths, NormaliseToOneForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:/Program Files/Foo/", "C:\\Program Files\\Foo"},
      {"C:\\Program Files\\Foo\\..\\Bar", "C:\\Program Files\\Bar"},
      {"C:\\", "C:"},
      {"C:Foo", "C:\\Foo"},
      {"\\Foo", "\\Foo"},
      {"", ""},
      {"\\\\server\\share\\dir", "\\server\\share\\dir"},
      {"C:\\a\\.\\b\\\\c", "C:\\a\\b\\c"},
      {"C:\\..\\..\\x", "x"},
      {"c:\\MiXeD\\Case", "c:\\MiXeD\\Case"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_windows_path(input), expected) << input;
}

// Each row fixes one limit of the trimming. "2.1.0" goes as a version, but "2024" has no dot,
// "1.2a" has a letter and "..." has no digit, so those stay. An unclosed bracket drops the rest of
// the name, while a stray closing one is dropped alone.
TEST(ResidueNames, DisplayNamesLoseBracketsAndTrailingVersions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Foo Bar (x64) 2.1.0", "Foo Bar"}, {"Foo Bar 2024", "Foo Bar 2024"}, {"Foo (Beta", "Foo"},
      {"Foo 1.2a", "Foo 1.2a"},           {"Foo ...", "Foo ..."},           {"Foo) Bar", "Foo Bar"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(folder_name_from_display_name(input), expected) << input;
}

TEST(ResidueNames, CandidatesComeFromLocationUninstallerAndName) {
  // The name trims to "FOO", which equals the location's "Foo" apart from case. The list below
  // therefore has one entry for both, in the spelling that came first.
  InstalledApp app = app_named("FOO 1.0");
  app.install_location = "C:\\Program Files\\Foo\\";
  app.uninstall_string = "\"C:\\Program Files\\Foo Tools\\unins000.exe\" /SILENT";
  EXPECT_EQ(collect_name_candidates(app), (std::vector<std::string>{"Foo", "Foo Tools"}));

  // A location inside the Windows folder gives no name, and an MsiExec command has no program
  // folder to take one from. Only the display name is left, now in its own spelling.
  app.install_location = "C:\\WINDOWS\\Foo";
  app.uninstall_string = "MsiExec.exe /X{GUID}";
  EXPECT_EQ(collect_name_candidates(app), (std::vector<std::string>{"FOO"}));

  // Neither source may give a name here. "Documents" is a user's known folder, and the display
  // name loses its bracket and becomes "Program Files".
  app.install_location = "C:\\Users\\ana\\Documents";
  app.display_name = "Program Files (x86)";
  EXPECT_TRUE(collect_name_candidates(app).empty());
}

TEST(ResidueNames, NoCandidateNamesAnotherPlace) {
  // Each program offers nothing: a climbing location or uninstaller, and display names that
  // would leave the folder they are joined to, or that no registry id can carry.
  const std::vector<std::string> display_names = {"..\\..\\Projetos", "../Projetos", "C:", "D:Dados", "...", "Acme|64"};
  for (const auto& name : display_names) {
    InstalledApp app = app_named(name);
    // Normalised, this would be C:\Users\ana\Projetos and would offer "Projetos". The climb has to
    // be noticed in the text as it was written.
    app.install_location = "C:\\Program Files\\Tool\\..\\..\\Users\\ana\\Projetos";
    // The folder of this uninstaller would likewise come out as "Fotos", from outside Program
    // Files.
    app.uninstall_string = "\"C:\\Program Files\\..\\Users\\ana\\Fotos\\unins.exe\" /S";
    EXPECT_TRUE(collect_name_candidates(app).empty()) << name;
  }
}

class RegistryCandidates : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so keys added in one are not seen by
  // another.
  platform::EmulatedRegistry registry_{"S-1-5-21-1"};
};

TEST_F(RegistryCandidates, OwnKeySoftwareKeysBothUserViewsAndVendorKeys) {
  registry_.add_key("HKLM\\" + kU + "\\Foo");
  // The lower case matters: the expected id and reason show "foo", the name stored in the
  // registry, and not the candidate "Foo".
  registry_.add_key("HKLM\\SOFTWARE\\foo");
  // FooBar only begins with the candidate, and names must match as a whole, so it is absent from
  // the expected list.
  registry_.add_key("HKLM\\SOFTWARE\\FooBar");
  registry_.add_key("HKLM\\SOFTWARE\\mozilla\\Foo");
  registry_.add_key("HKLM\\SOFTWARE\\Mozilla\\Firefox");
  registry_.add_key("HKCU\\SOFTWARE\\Foo");
  // Also absent from the expected list, because Classes is not searched as if it were a vendor
  // key.
  registry_.add_key("HKLM\\SOFTWARE\\Classes\\Foo");
  const auto found = find_registry_residue(registry_, "HKLM|" + kU + "\\Foo|64", {"Foo"});
  std::vector<std::string> seen;
  for (const auto& key : found) seen.push_back(key.id + " " + key.confidence + " " + key.reason);
  // The order is part of the check: the program's own key, then the machine's software keys, its
  // vendor keys and the user's keys. The single HKCU key appears twice, because Windows shares
  // HKCU\SOFTWARE between the 64-bit and 32-bit views.
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "HKLM|" + kU + "\\Foo|64 high Chave de desinstalação que o próprio instalador criou e não removeu",
                "HKLM|SOFTWARE\\foo|64 high Chave de software com o nome exato do aplicativo (foo)",
                "HKLM|SOFTWARE\\Mozilla\\Foo|64 medium Chave do fabricante Mozilla com o nome exato do aplicativo",
                "HKCU|SOFTWARE\\Foo|64 high Chave de software com o nome exato do aplicativo (Foo)",
                "HKCU|SOFTWARE\\Foo|32 high Chave de software com o nome exato do aplicativo (Foo)"}));
  // The path shown for a key leaves out the view, so both HKCU entries can be told apart only by
  // id.
  EXPECT_EQ(found[3].path, "HKCU\\SOFTWARE\\Foo");
  EXPECT_TRUE(found[0].exists);
}

TEST_F(RegistryCandidates, KeysAnotherProgramUsesAreBlockedAndBarredNamesLeftOut) {
  registry_.add_key("HKLM\\" + kU + "\\Acme Sheets");
  registry_.add_key("HKLM\\SOFTWARE\\Acme");
  // This key exists, yet it must not be listed: the bar in its name would be read as a separator
  // in the id.
  registry_.add_key("HKLM\\SOFTWARE\\Acme|64");
  registry_.add_key("HKLM\\SOFTWARE\\Acme Sheets");
  registry_.add_key("HKLM\\SOFTWARE\\Mozilla\\Acme");
  OtherProgram writer = other_program("Acme Writer", "C:\\Program Files\\Acme\\Writer");
  // The shared name "Acme" is what blocks two of the keys below. "Acme Sheets" is not among these
  // names and stays free.
  writer.names = {"Writer", "Acme", "Acme Writer"};
  const std::string own = "HKLM|" + kU + "\\Acme Sheets|64";
  const auto found = find_registry_residue(registry_, own, {"Sheets", "Acme", "Acme Sheets", "Acme|64"}, {writer});
  std::vector<std::string> seen;
  for (const auto& key : found) seen.push_back(key.id + " " + key.confidence + " " + key.blocked_reason.value_or("-"));
  // Blocked keys stay in the list with their reason instead of disappearing. The candidate
  // "Sheets" has no key and adds nothing.
  EXPECT_EQ(seen,
            (std::vector<std::string>{own + " high -", "HKLM|SOFTWARE\\Acme|64 medium Usada também por Acme Writer",
                                      "HKLM|SOFTWARE\\Acme Sheets|64 high -",
                                      "HKLM|SOFTWARE\\Mozilla\\Acme|64 medium Usada também por Acme Writer"}));
  // An entry whose id reads back as this program's own Uninstall key.
  OtherProgram alias = other_program("Alias", std::nullopt);
  // This program has no names and no location, so only the equal id can produce the block checked
  // next.
  alias.id = own;
  EXPECT_EQ(key_used_by_other(found[0], {}, {alias}), "Usada também por Alias");
  // An unblocked key still writes its last JSON member, as null, so readers can count on the
  // member being there.
  EXPECT_EQ(to_json(found[0]).back(), nullptr);
  EXPECT_EQ(to_json(found[1])["blockedReason"], "Usada também por Acme Writer");
}

TEST_F(RegistryCandidates, ProtectedNamesAndUnparsedIdsGiveNothing) {
  registry_.add_key("HKLM\\SOFTWARE\\Classes");
  registry_.add_key("HKLM\\SOFTWARE\\Mozilla\\Mozilla");
  EXPECT_TRUE(find_registry_residue(registry_, "HKLM|" + kU + "\\Classes|64", {"Classes", "WOW6432Node"}).size() == 1);
  // An id that cannot be parsed ends the search at once, before any candidate name is tried.
  EXPECT_TRUE(find_registry_residue(registry_, "not an id", {"Foo"}).empty());
  // A key that is both a candidate and a vendor is listed once, its subkeys unsearched.
  const auto mozilla = find_registry_residue(registry_, "bad", {"Mozilla"});
  EXPECT_TRUE(mozilla.empty());
  // The same candidate as above, now with an id that parses. The SOFTWARE key is found, which
  // shows that the empty result came from the id and not from the name.
  const auto listed = find_registry_residue(registry_, "HKLM|Other|64", {"Mozilla"});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "HKLM|SOFTWARE\\Mozilla|64");
  EXPECT_EQ(listed[0].confidence, "high");
}

TEST(SafetyRules, EachRefusalInOrder) {
  // Given in lower case, while the paths below mix cases. The comparison has to fold the path for
  // these to match.
  const std::vector<std::string> roots = {"c:\\users\\ana\\appdata\\local", "c:\\program files", "c:\\users",
                                          "c:\\users\\ana\\documents"};
  // Each program tests another way of being in the path. Other and Suite have locations, with
  // Suite's lying two levels below the folder that is checked. Acme Writer has only a folder.
  // Broad claims the whole of Program Files, which is a protected root and must not block each
  // program below it, as the free "C:\Program Files\Foo" shows.
  const std::vector<OtherProgram> others = {other_program("Other", "C:\\Apps\\Other\\"),
                                            other_program("Suite", "C:\\Tools\\Suite\\Inner\\Bin"),
                                            other_program("Acme Writer", std::nullopt, {"c:\\programdata\\acme"}),
                                            other_program("Broad", "C:\\Program Files")};
  // The first rule that applies gives the text, so the order of the rules shows. "C:\Foo" counts
  // as the drive root because it lies directly below it. A level named windows is refused at any
  // depth in these rows. A protected root and the folders above it are refused, but folders below
  // it are allowed. Programs are compared by whole levels: "C:\Apps\Other\Plugin" is blocked,
  // "C:\Apps\OtherBar" is not.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", "Caminho vazio"},
      {"\\\\", "Caminho vazio"},
      {"C", "Caminho não absoluto do Windows"},
      {"\\Foo\\Bar", "Caminho não absoluto do Windows"},
      {"C:\\Apps\\a..b", "Caminho com curinga ou travessia de diretório"},
      {"C:\\Apps\\*", "Caminho com curinga ou travessia de diretório"},
      // The raw value: normalising first would turn it into C:\Users\ana\Projetos.
      {"C:\\Program Files\\Tool\\..\\..\\Users\\ana\\Projetos", "Caminho com curinga ou travessia de diretório"},
      {"C:\\Foo", "A raiz da unidade nunca é removida"},
      {"C:\\", "A raiz da unidade nunca é removida"},
      {"C:\\Windows\\Temp\\Foo", "Caminho do sistema (windows)"},
      {"C:\\Recovery\\Windows\\Foo", "Caminho do sistema (windows)"},
      {"C:\\Program Files\\Common Files\\Foo", "Pasta compartilhada (common files)"},
      {"C:\\Users\\Ana\\AppData\\Local\\", "Pasta conhecida do Windows"},
      {"C:/Users/ana/Documents", "Pasta conhecida do Windows"},
      {"C:\\Users\\ana", "Contém uma pasta conhecida do Windows"},
      {"C:\\Users\\ana\\AppData", "Contém uma pasta conhecida do Windows"},
      {"c:\\apps\\other", "Usada também por Other"},
      {"C:\\Tools\\Suite", "Usada também por Suite"},
      {"C:\\Apps\\Other\\Plugin", "Usada também por Other"},
      {"C:\\ProgramData\\Acme", "Usada também por Acme Writer"},
      {"C:\\Users\\ana\\AppData\\Local\\Foo", std::nullopt},
      {"C:\\Program Files\\Foo", std::nullopt},
      {"C:\\Apps\\OtherBar", std::nullopt},
      {"C:\\ProgramData\\Acme Sheets", std::nullopt},
  };
  FakeWindowsFiles files;
  const auto rules = rules_with(machine_over(files), roots, others);
  for (const auto& [path, refusal] : cases) EXPECT_EQ(check_removable_path(path, rules), refusal) << path;
}

TEST(SafetyRules, TheUsersKnownFoldersAreProtectedRoots) {
  FakeWindowsFiles files;
  auto environment = windows_environment();
  // The closing separator has to be gone from the stored root, or the exact search below for
  // "c:\program files" would fail.
  environment["ProgramFiles"] = "C:\\Program Files\\";
  ResidueMachine machine = machine_over(files, environment);
  // Documents redirected into OneDrive, as the shell reports it.
  machine.known_folders = [] { return std::vector<std::string>{"D:\\Sync\\OneDrive\\Documentos\\", "E:\\Fotos"}; };
  const auto rules = machine_rules(machine);
  // Roots are stored in lower case and without a closing separator. The search below compares
  // plain text and relies on both.
  const auto& roots = rules.protected_roots;
  for (const std::string root :
       {"c:\\users\\ana\\documents", "c:\\users\\ana\\desktop", "c:\\users\\ana\\downloads",
        "c:\\users\\ana\\appdata\\roaming", "c:\\users\\ana\\appdata\\local\\programs", "c:\\windows",
        "c:\\programdata", "c:\\program files", "d:\\sync\\onedrive\\documentos", "e:\\fotos"})
    EXPECT_NE(std::find(roots.begin(), roots.end(), root), roots.end()) << root;
  // This folder is not a known folder itself. It is refused because removing it would take the
  // redirected Documents folder along.
  EXPECT_EQ(check_removable_path("D:\\Sync\\OneDrive", rules), "Contém uma pasta conhecida do Windows");
}

class FolderTrees : public ::testing::Test {
 protected:
  FakeWindowsFiles files_;
  // The walk spends this budget by reference, so a second walk in the same test begins with what
  // the first one left.
  std::uint32_t budget_ = kTreeFolderBudget;
  ResidueFolderNode walk(const std::string& path) {
    return walk_residue_tree(files_, path, path, std::nullopt, 0, budget_);
  }
};

TEST_F(FolderTrees, CandidatesFromLocationAndSearchRoots) {
  files_.folder("C:\\Users\\ana\\Documents");
  files_.file("C:\\Users\\ana\\Documents\\letter.txt", 10);
  files_.folder("C:\\Users\\ana\\AppData\\Local\\Programs\\Foo");
  files_.folder("C:\\ProgramData\\Foo");
  files_.folder("C:\\Users\\ana\\AppData\\Roaming\\Foo");
  // The target holds a file of 9 bytes. If the walk followed the junction, that file would show up
  // as a child or in the size.
  files_.junction("C:\\Program Files\\Foo", "C:\\Elsewhere");
  files_.file("C:\\Elsewhere\\secret.txt", 9);
  InstalledApp app = app_named("Foo");
  // A known folder as install location is still listed, blocked and with its reason, so that the
  // user can see why it is not offered.
  app.install_location = "C:\\Users\\ana\\Documents\\";
  const auto rules =
      machine_rules(machine_over(files_), {other_program("Roamer", "C:\\Users\\ana\\AppData\\Roaming\\Foo")});
  // Foo below AppData\Roaming belongs to the other program and is missing from the result, not
  // listed as blocked. The junction, in contrast, stays in the list with its reason.
  const auto folders = find_folder_residue(machine_over(files_), app, {"Foo"}, rules);
  std::vector<std::string> seen;
  for (const auto& node : folders) seen.push_back(node.path + " | " + node.blocked_reason.value_or("-"));
  EXPECT_EQ(seen, (std::vector<std::string>{"C:\\Users\\ana\\Documents | Pasta conhecida do Windows",
                                            "C:\\Program Files\\Foo | Link simbólico ou ponto de junção",
                                            "C:\\ProgramData\\Foo | -",
                                            "C:\\Users\\ana\\AppData\\Local\\Programs\\Foo | -"}));
  // What the junction leads to is neither listed nor measured.
  EXPECT_FALSE(folders[1].children);
  // An unset size means not measured, which differs from an empty folder's size of 0.
  EXPECT_FALSE(folders[1].size_bytes);
}

TEST_F(FolderTrees, ChildrenSortedBySizeThenPathAndCutAt400) {
  files_.folder("C:\\R\\Foo");
  files_.folder("C:\\R\\Foo\\sub");
  files_.file("C:\\R\\Foo\\b.txt", 0);
  files_.file("C:\\R\\Foo\\a.txt", 0);
  files_.file("C:\\R\\Foo\\big.bin", 500);
  files_.file_link("C:\\R\\Foo\\link", "C:\\R\\Foo\\big.bin");
  // The folder exists but listing it fails, so the node gets a reason and no children, and the
  // walk goes on with the rest of the tree.
  files_.at("C:\\R\\Foo\\sub").unlistable = true;
  const auto node = walk("C:\\R\\Foo");
  ASSERT_TRUE(node.children);
  std::vector<std::string> order;
  for (const auto& child : *node.children) order.push_back(child.name + ":" + child.kind);
  // The 500-byte file comes first. The other four have nothing to count and fall back to the order
  // of their paths.
  EXPECT_EQ(order, (std::vector<std::string>{"big.bin:file", "a.txt:file", "b.txt:file", "link:file", "sub:folder"}));
  EXPECT_EQ((*node.children)[3].blocked_reason, "Link simbólico ou ponto de junção");
  EXPECT_EQ((*node.children)[4].blocked_reason, "Pasta não pôde ser lida (permission denied)");
  // Unset, not an empty list, since an empty list would claim that the folder was read and held
  // nothing.
  EXPECT_FALSE((*node.children)[4].children);
  // The link to big.bin adds nothing. Counting its target again would give 1000.
  EXPECT_EQ(node.size_bytes, 500u);

  // 50 files more than a folder may list, which is the number the message below has to give.
  for (int i = 0; i < 450; ++i) files_.file("C:\\R\\Many\\f" + std::to_string(i));
  const auto many = walk("C:\\R\\Many");
  EXPECT_EQ(many.child_count, 400u);
  EXPECT_EQ(many.truncated, "50 itens adicionais não listados (limite de 400 por pasta)");
}

TEST_F(FolderTrees, DepthAndBudgetLimits) {
  std::string deep = "C:\\R\\Deep";
  // Makes d0 to d13, two levels more than the walk opens.
  for (int level = 0; level < 14; ++level) deep += "\\d" + std::to_string(level);
  files_.folder(deep);
  const ResidueFolderNode* node = nullptr;
  const auto root = walk("C:\\R\\Deep");
  node = &root;
  // Twelve steps down from Deep lead to d11. Each step needs the level above to have children, so
  // this also shows that the levels before it were opened. The pointer goes into root, which has
  // to stay alive.
  for (int level = 0; level < 12; ++level) node = &(*node->children)[0];
  EXPECT_EQ(node->truncated, "Profundidade máxima da árvore atingida");
  // With d12 and d13 unread, a size would be too small, so none is given.
  EXPECT_FALSE(node->size_bytes);
  EXPECT_FALSE(node->children);

  // 400 folders of 12 subfolders each: 13 units apiece, so the 308th runs out inside.
  for (int i = 0; i < 400; ++i)
    for (int j = 0; j < 12; ++j)
      files_.folder("C:\\R\\Wide\\w" + std::to_string(1000 + i) + "\\s" + std::to_string(10 + j));
  // The walk of Deep has already spent part of the budget, and the count below needs the full
  // amount.
  budget_ = kTreeFolderBudget;
  const auto wide = walk("C:\\R\\Wide");
  ASSERT_EQ(wide.child_count, 400u);
  EXPECT_EQ(budget_, 0u);
  // The 307 folders before this one use 307 * 13 = 3991 units. This one takes 1 for itself and 7
  // for s10 to s16, so s17, at index 7, is the first to find nothing left. The names start at 1000
  // and 10 to have equal lengths, which makes their text order the same as their number order.
  const auto& partial = (*wide.children)[307];
  EXPECT_FALSE((*partial.children)[6].truncated);
  EXPECT_EQ((*partial.children)[7].truncated, "Limite de itens da árvore atingido");
  // Folders reached after the budget is gone are still listed, but marked and not opened.
  EXPECT_EQ((*wide.children)[399].truncated, "Limite de itens da árvore atingido");
  EXPECT_FALSE((*wide.children)[399].children);
}

TEST_F(FolderTrees, SizeMeasurementStopsAt20000Folders) {
  // With Huge itself that makes 20,001 folders, one more than the limit.
  for (int i = 0; i < 20'000; ++i) files_.folder("C:\\R\\Huge\\h" + std::to_string(i));
  files_.file("C:\\R\\Huge\\h1\\x", 7);
  std::uint32_t counter = kSizeFolderBudget;
  measure_folder_size(files_, "C:\\R\\Huge", counter);
  // The counter stops at exactly 0. As an unsigned number it would wrap to a huge value if it were
  // lowered once more.
  EXPECT_EQ(counter, 0u);
  // Measuring Huge used up the counter, and without a new one the small folder could not be
  // measured.
  counter = kSizeFolderBudget;
  EXPECT_EQ(measure_folder_size(files_, "C:\\R\\Huge\\h1", counter), 7u);
  EXPECT_GT(counter, 0u);
}

TEST(Fingerprints, RecordEverythingBelowUpTo20000Entries) {
  FakeWindowsFiles files;
  // The last count that is still complete. The single file added after the first check is enough
  // to make the record incomplete.
  for (int i = 0; i < 19'999; ++i) files.file("C:\\R\\A\\f" + std::to_string(i));
  EXPECT_TRUE(fingerprint_folder(files, "C:\\R\\A").complete);
  files.file("C:\\R\\A\\last");
  EXPECT_FALSE(fingerprint_folder(files, "C:\\R\\A").complete);

  files.file("C:\\R\\B\\sub\\x.txt");
  files.junction("C:\\R\\B\\j", "C:\\R\\Target");
  files.file("C:\\R\\Target\\secret.txt");
  // Forward slashes and the closing separator are given on purpose: the recorded path must come
  // out normalised, or two records of one folder would differ.
  const auto entry = fingerprint_folder(files, "C:/R/B/");
  EXPECT_EQ(entry.path, "C:\\R\\B");
  std::vector<std::string> relative;
  // A record starts with the relative path and ends that part with a NUL. Only the path is
  // compared here.
  for (const auto& recorded : entry.contained) relative.push_back(recorded.substr(0, recorded.find('\0')));
  // The junction is recorded as an entry of its own, but secret.txt behind it is not.
  EXPECT_EQ(relative, (std::vector<std::string>{"j", "sub", "sub\\x.txt"}));
  EXPECT_TRUE(entry.present);
  EXPECT_TRUE(fingerprint_equals(entry, fingerprint_folder(files, "C:\\R\\B")));

  auto shuffled = entry;
  // The order in which a folder is listed is not a change to it, so the comparison must ignore it.
  std::reverse(shuffled.contained.begin(), shuffled.contained.end());
  EXPECT_TRUE(fingerprint_equals(shuffled, entry));
  auto gone = entry;
  // A record of a folder that was not there equals nothing, not even itself. Two absent states
  // therefore cannot pass as a match.
  gone.present = false;
  EXPECT_FALSE(fingerprint_equals(gone, gone));
  files.file("C:\\R\\B\\new.txt");
  // A file added after the record was taken is enough to break the match.
  EXPECT_FALSE(fingerprint_equals(entry, fingerprint_folder(files, "C:\\R\\B")));

  const auto missing = fingerprint_folder(files, "C:\\R\\Missing");
  EXPECT_FALSE(missing.present);
  EXPECT_TRUE(missing.contained.empty());
  // Asked for directly, a junction is not recorded as a present folder, although its target
  // exists.
  EXPECT_FALSE(fingerprint_folder(files, "C:\\R\\B\\j").present);
}

TEST(Fingerprints, RegistryTargetsRecordPresence) {
  platform::EmulatedRegistry registry;
  FakeWindowsFiles files;
  registry.add_key("HKLM\\SOFTWARE\\Foo");
  ResidueReport report;
  report.registry_keys.push_back(key_with_id("HKLM|SOFTWARE\\Foo|64"));
  report.registry_keys.push_back(key_with_id("HKLM|SOFTWARE\\Gone|64"));
  // An id that does not parse still gets its entry, marked as absent, so the snapshot has one
  // entry for each key of the report.
  report.registry_keys.push_back(key_with_id("nonsense"));
  const auto snapshot = snapshot_residue_targets(registry, machine_over(files), report);
  // An ASSERT, because the lines below index the vector and must not run if it is shorter.
  ASSERT_EQ(snapshot.registry.size(), 3u);
  EXPECT_TRUE(snapshot.registry[0].present);
  EXPECT_FALSE(snapshot.registry[1].present);
  EXPECT_FALSE(snapshot.registry[2].present);
}

}  // namespace
}  // namespace ondra::uninstall
