// The residue road through the headless host over a seeded registry and a drive map onto a
// temporary folder: the report of a test program, a blocked install location, refused
// requests that delete nothing, a changed folder, and a cleanup that selected everything
// and changed nothing but the selection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "cli_host.hpp"
#include "core/files.hpp"
#include "tree_hash.hpp"

namespace {

namespace fs = std::filesystem;
using ondra::core::Json;
using ondra::uninstall::testing::Cli;

// Has to stay first, because the two ids below are joined from it during start-up.
const std::string kU = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kTestApp = "HKLM|" + kU + "\\TestApp|64";
const std::string kDocsApp = "HKLM|" + kU + "\\DocsApp|64";
const std::string kInstall = "C:\\Program Files\\Ondra Test App";
const std::string kRoaming = "C:\\Users\\tester\\AppData\\Roaming\\Ondra Test App";

// Each test seeds a folder that stands for drive C: and two JSON files, one for the registry and
// one for drives and environment, then talks to a host that finds them through environment
// variables. The checks compare the host's answers with the real files on disk.
class ResidueRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart. Clearing the folder first
    // gets rid of what a killed run with the same id left behind.
    root_ = fs::temp_directory_path() / ("ondra-residue-road-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    drive_ = root_ / "c";
    // The sizes add up to the totals expected later: 1000 and 24 bytes make 1024 for the install
    // folder, and the three bytes of a=1 bring both folders to 1027.
    put("Program Files/Ondra Test App/app.exe", std::string(1000, 'x'));
    put("Program Files/Ondra Test App/data/x.dat", std::string(24, 'y'));
    put("Users/tester/AppData/Roaming/Ondra Test App/settings.ini", "a=1");
    put("Users/tester/Documents/letter.txt", "dear");
    put("Users/tester/AppData/Local/Other/keep.txt", "keep");
    put("Program Files/Neighbour/n.exe", "n");
    put("ProgramData/Unrelated/u.txt", "u");
    // The link inside the install folder leads to another program's data. Removing the folder has
    // to take the link and leave u.txt where it is.
    fs::create_directory_symlink(drive_ / "ProgramData/Unrelated", drive_ / "Program Files/Ondra Test App/link");

    // Each member is a full key location with its values; an empty object is a key without values.
    Json keys = Json::object();
    keys["HKLM\\" + kU + "\\TestApp"] = {{"DisplayName", "Ondra Test App"}, {"InstallLocation", kInstall}};
    // This program claims the user's Documents as its install folder, which gives the tests a
    // location that has to be blocked.
    keys["HKLM\\" + kU + "\\DocsApp"] = {{"DisplayName", "Docs Helper"},
                                         {"InstallLocation", "C:\\Users\\tester\\Documents"}};
    keys["HKLM\\" + kU + "\\Neighbour"] = {{"DisplayName", "Neighbour"},
                                           {"InstallLocation", "C:\\Program Files\\Neighbour"}};
    // Only the Settings subkey is written, yet the report is expected to name its parent, Ondra
    // Test App.
    keys["HKLM\\SOFTWARE\\Ondra Test App\\Settings"] = Json::object();
    keys["HKLM\\SOFTWARE\\Docs Helper"] = Json::object();
    ASSERT_TRUE(ondra::core::write_file_atomic(root_ / "registry.json", Json{{"keys", keys}}.dump()));
    // Maps C: onto the temporary folder and supplies the variables the analysis works with, so the
    // paths in requests and answers are Windows paths while the files lie below drive_.
    const Json windows = {{"drives", {{"C:", drive_.string()}}},
                          {"environment",
                           {{"USERPROFILE", "C:\\Users\\tester"},
                            {"LOCALAPPDATA", "C:\\Users\\tester\\AppData\\Local"},
                            {"APPDATA", "C:\\Users\\tester\\AppData\\Roaming"},
                            {"PROGRAMDATA", "C:\\ProgramData"},
                            {"ProgramFiles", "C:\\Program Files"}}}};
    ASSERT_TRUE(ondra::core::write_file_atomic(root_ / "windows.json", windows.dump()));
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates the parent folders first, because an ofstream does not. The stream is a temporary that
  // closes at the end of the statement, so the content is on disk when put returns.
  void put(const std::string& relative, const std::string& content) {
    fs::create_directories((drive_ / relative).parent_path());
    std::ofstream(drive_ / relative) << content;
  }
  Cli cli() {
    // The LOCALAPPDATA given to the host itself points beside the drive folder, not into it, so
    // what the host stores there cannot appear in tree(). The emulated program sees the other
    // value, from windows.json.
    return Cli({"ONDRA_EMULATED_REGISTRY=" + (root_ / "registry.json").string(),
                "ONDRA_EMULATED_WINDOWS=" + (root_ / "windows.json").string(),
                "LOCALAPPDATA=" + (root_ / "data").string()});
  }
  // Every item below the drive with its content (folders and links by kind).
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> items;
    // The walk does not enter linked folders by default, so the link shows up as one item and its
    // target is listed only under its real path.
    for (auto it = fs::recursive_directory_iterator(drive_); it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = fs::relative(it->path(), drive_).string();
      // Asked before is_directory, which follows links and would call a link to a folder a folder.
      if (it->is_symlink())
        items[relative] = "link";
      else if (it->is_directory())
        items[relative] = "folder";
      else
        items[relative] = *ondra::core::read_file(it->path());
    }
    return items;
  }
  static Json start(Cli& host, const std::string& app) {
    Json session = host.call("start_uninstall_session", {{"appId", app}});
    // An EXPECT and not an ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one. The answer is printed when the check fails.
    EXPECT_TRUE(session["ok"].get<bool>()) << session;
    // The value holds the token that a cleanup must quote and the targets the analysis found.
    return session["value"];
  }

  fs::path root_;
  fs::path drive_;
};

TEST_F(ResidueRoad, TheReportListsLeftoverKeysAndFoldersWithReasons) {
  Cli host = cli();
  const Json targets = start(host, kTestApp)["targets"];
  // An ASSERT, because the lines below index into the array.
  ASSERT_EQ(targets["registryKeys"].size(), 2u) << targets;
  // The program's own Uninstall entry comes first and the key found by its name second.
  EXPECT_EQ(targets["registryKeys"][0]["confidence"], "high");
  EXPECT_EQ(targets["registryKeys"][1]["id"], "HKLM|SOFTWARE\\Ondra Test App|64");
  EXPECT_EQ(targets["registryKeys"][1]["reason"], "Chave de software com o nome exato do aplicativo (Ondra Test App)");
  ASSERT_EQ(targets["folders"].size(), 2u);
  const Json& install = targets["folders"][0];
  EXPECT_EQ(install["path"], kInstall);
  // An unblocked folder has no blockedReason member at all.
  EXPECT_FALSE(install.contains("blockedReason"));
  EXPECT_EQ(install["sizeBytes"], 1024);  // the link is measured as a link, never entered
  // app.exe, the data folder and the link: direct children only, so x.dat inside data does not
  // count.
  EXPECT_EQ(install["childCount"], 3);
  // The link is blocked as a child while its parent stays removable: it cannot be chosen for
  // itself but goes along with the folder.
  EXPECT_EQ(install["children"][2]["blockedReason"], "Link simbólico ou ponto de junção");
  EXPECT_EQ(targets["folders"][1]["path"], kRoaming);

  // A second session on the same host, for another program.
  const Json docs = start(host, kDocsApp)["targets"];
  ASSERT_EQ(docs["folders"].size(), 1u) << docs;
  EXPECT_EQ(docs["folders"][0]["blockedReason"], "Pasta conhecida do Windows");
}

// Tries a blocked folder and then a folder changed after the analysis, and ends by comparing the
// drive and the list of programs with what was there before.
TEST_F(ResidueRoad, RefusedRequestsDeleteNothing) {
  Cli host = cli();
  const auto before = tree();
  const Json docs = start(host, kDocsApp);
  // Pairs a key with the blocked folder in one request. The answer names the folder alone, as one
  // refused item turns down the whole request.
  const Json refused = host.call("cleanup_uninstall_residue", {{"sessionToken", docs["token"]},
                                                               {"registryIds", {"HKLM|SOFTWARE\\Docs Helper|64"}},
                                                               {"folderPaths", {"C:\\Users\\tester\\Documents"}}});
  // The id is 2 because this is the second call on this host, after the one that started the
  // session. A call added above would shift it.
  EXPECT_EQ(refused,
            (Json{{"id", 2}, {"ok", false}, {"value", "C:\\Users\\tester\\Documents: Pasta conhecida do Windows"}}));

  // The session is started before the file is added, so its snapshot does not know the file.
  const Json session = start(host, kTestApp);
  put("Users/tester/AppData/Roaming/Ondra Test App/added.txt", "new");
  const Json changed =
      host.call("cleanup_uninstall_residue",
                {{"sessionToken", session["token"]}, {"registryIds", Json::array()}, {"folderPaths", {kRoaming}}});
  EXPECT_EQ(changed["value"], kRoaming + " mudou depois da varredura; revise a lista antes de remover");
  EXPECT_TRUE(fs::exists(drive_ / "Users/tester/AppData/Roaming/Ondra Test App/added.txt"));
  // The added file was the test's own change; without it the tree has to equal the one recorded at
  // the start.
  fs::remove(drive_ / "Users/tester/AppData/Roaming/Ondra Test App/added.txt");
  EXPECT_EQ(tree(), before);
  const Json registry = host.call("list_installed_apps", {{"forceRefresh", true}});
  // TestApp, DocsApp and Neighbour are all still registered.
  EXPECT_EQ(registry["value"]["totalCount"], 3);
}

TEST_F(ResidueRoad, ACleanupOfEverythingChangesOnlyTheSelection) {
  Cli host = cli();
  const Json session = start(host, kTestApp);
  Json keys = Json::array(), folders = Json::array();
  // The ids and paths go back exactly as the host returned them, as a user who ticks everything
  // would send them.
  for (const auto& key : session["targets"]["registryKeys"]) keys.push_back(key["id"]);
  for (const auto& folder : session["targets"]["folders"]) folders.push_back(folder["path"]);
  const auto before = tree();

  const Json cleaned = host.call("cleanup_uninstall_residue",
                                 {{"sessionToken", session["token"]}, {"registryIds", keys}, {"folderPaths", folders}});
  ASSERT_TRUE(cleaned["ok"].get<bool>()) << cleaned;
  const Json& result = cleaned["value"];
  EXPECT_EQ(result["registryRemoved"], 2);
  EXPECT_EQ(result["folderRemoved"], 2);
  // 1024 bytes of the install folder plus 3 of settings.ini.
  EXPECT_EQ(result["freedBytes"], 1027);
  // Items come in the order of the request, keys before folders, so after two keys index 2 is the
  // install folder.
  EXPECT_EQ(result["items"][2], (Json{{"id", kInstall},
                                      {"path", kInstall},
                                      {"removed", true},
                                      {"freedBytes", 1024},
                                      {"message", "Pasta removida"}}));

  auto expected = before;
  // Builds the expected tree from the one before by dropping the two folders with all below them.
  // The link's target has another path and stays in the expectation, so losing u.txt would fail
  // the comparison.
  std::erase_if(expected, [](const auto& item) {
    return item.first.starts_with("Program Files/Ondra Test App") ||
           item.first.starts_with("Users/tester/AppData/Roaming/Ondra Test App");
  });
  EXPECT_EQ(tree(), expected);
  // One fewer than the three seeded programs, since the Uninstall key of TestApp was among the
  // removed keys.
  EXPECT_EQ(host.call("list_installed_apps", {{"forceRefresh", true}})["value"]["totalCount"], 2);
}

namespace cases {

using ondra::test_support::changed_entries;
using ondra::test_support::only_below;
using ondra::test_support::tree_state;

// One machine of the table: its Uninstall entries and other keys, its drive C: and the
// program analysed. Every top folder and key the analysis finds is listed with its blocked
// reason ("-" for none).
struct Case {
  // Every field has a default, so a row names just what it needs. Designated initialisers must
  // follow the order of declaration, so moving a field means reordering the rows that use it.
  std::string name = {};
  // Short form for the usual place: machine() puts HKLM and the Uninstall path in front of each
  // name. Entries elsewhere go into more_keys with their full location.
  Json entries = Json::object();  // Uninstall subkey -> values
  std::vector<std::string> keys = {};
  Json more_keys = Json::object();                              // full location -> values
  std::vector<std::string> files = {};                          // below the drive
  std::vector<std::pair<std::string, std::string>> links = {};  // link -> target, below the drive
  // Passed on as knownFolders in windows.json; one row uses it to move Documents into another
  // folder.
  Json known_folders = Json::object();
  // The Uninstall subkey of the program to analyse, from which the test builds the id when app_id
  // is empty.
  std::string app = {};
  std::string app_id = {};  // when the program is not in HKLM's 64-bit Uninstall key
  // The expected list in the analysis's own order, compared as a whole, so an extra, missing or
  // swapped entry fails. Left empty, it states that no folder may be found.
  std::vector<std::pair<std::string, std::string>> folders = {};  // top nodes
  std::vector<std::pair<std::string, std::string>> registry = {};
};

// "C:\A\B" as tree_state names it.
std::string relative(const std::string& windows) {
  // Cuts the three characters of the drive prefix, so C:\Program Files\Acme becomes Program
  // Files/Acme. The text must be at least that long, or substr throws.
  std::string text = windows.substr(3);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The file a display name of ..\..\Projetos would reach: joined to
// C:\Users\tester\AppData\Roaming, the two steps up lead to C:\Users\tester and then into
// Projetos.
const std::string kProjetos = "Users/tester/Projetos/plano.txt";

// The 32-bit Uninstall key under the path where 64-bit Windows keeps it. The analysis is expected
// to name such keys without WOW6432Node and with view 32, as in the Epsilon row.
const std::string kWow = "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// A row seeds one machine and states what the analysis must list. A folder is blocked when another
// entry's place lies inside it: Beta Suite Core sits in C:\Program Files\Beta\Suite, so C:\Program
// Files\Beta is refused for Beta Suite. That place may come from InstallLocation, an uninstaller,
// an icon or a service's ImagePath, and may be written with a variable or a short name such as
// PROGRA~1.
std::vector<Case> table() {
  // Rows append the subkey and the view, as in Hub|64. In each row the program's own Uninstall key
  // is free, even where its folder or its software key is blocked, so a row without a removable
  // folder still has something to clean.
  const std::string uninstall = "HKLM|" + kU + "\\";
  // Names are matched with care. An uninstaller in Foo Dev\bin leads to Foo Dev, and the unrelated
  // AppData\Local\bin is never listed. Two programs both called Player leave Roaming\Player out of
  // the list. With the hub and Sheets sharing Acme, the vendor's level is blocked or left out,
  // while Acme\Hub below it is offered. A display name with steps upwards leads to no folder at
  // all.
  return {
      {.name = "a bundle's hidden MSI entry",
       .entries = {{"Suite",
                    {{"DisplayName", "Beta Suite"},
                     {"InstallLocation", "C:\\Program Files\\Beta"},
                     {"UninstallString",
                      "\"C:\\ProgramData\\Package Cache\\{6F9A2C1E-3B4D-4E5F-8A7B-9C0D1E2F3A4B}\\beta.exe\" /x"}}},
                   {"{0A1B2C3D-0000-4000-8000-000000000001}",
                    {{"DisplayName", "Beta Suite Core"},
                     {"SystemComponent", 1},
                     {"InstallLocation", "C:\\Program Files\\Beta\\Suite"}}}},
       .files = {"Program Files/Beta/hub.dat", "Program Files/Beta/Suite/suite.exe"},
       .app = "Suite",
       .folders = {{"C:\\Program Files\\Beta", "Usada também por Beta Suite Core"}},
       .registry = {{uninstall + "Suite|64", "-"}}},
      {.name = "a program known only by its uninstaller's folder",
       .entries = {{"Hub", {{"DisplayName", "Acme Hub"}, {"InstallLocation", "C:\\Program Files\\Acme"}}},
                   {"Sheets",
                    {{"DisplayName", "Acme Sheets"},
                     {"UninstallString", "\"C:\\Program Files\\Acme\\Sheets\\unins000.exe\""}}}},
       .keys = {"HKLM\\SOFTWARE\\Acme\\Sheets\\Prefs"},
       .files = {"Program Files/Acme/hub.exe", "Program Files/Acme/Sheets/sheets.exe",
                 "Program Files/Acme/Sheets/unins000.exe"},
       .app = "Hub",
       .folders = {{"C:\\Program Files\\Acme", "Usada também por Acme Sheets"}},
       .registry = {{uninstall + "Hub|64", "-"}, {"HKLM|SOFTWARE\\Acme|64", "Usada também por Acme Sheets"}}},
      {.name = "one name in both registry views",
       .entries = {{"Epsilon", {{"DisplayName", "Epsilon"}, {"InstallLocation", "C:\\Program Files\\Epsilon"}}}},
       .keys = {"HKLM\\SOFTWARE\\Epsilon", "HKLM\\SOFTWARE\\WOW6432Node\\Epsilon\\Config"},
       .more_keys = {{kWow + "\\Epsilon",
                      {{"DisplayName", "Epsilon"}, {"InstallLocation", "C:\\Program Files (x86)\\Epsilon"}}}},
       .files = {"Program Files/Epsilon/e64.exe", "Program Files (x86)/Epsilon/e32.exe"},
       .app = "Epsilon",
       .folders = {{"C:\\Program Files\\Epsilon", "-"}},
       .registry = {{uninstall + "Epsilon|64", "-"},
                    {"HKLM|SOFTWARE\\Epsilon|64", "Usada também por Epsilon"},
                    {"HKLM|SOFTWARE\\Epsilon|32", "Usada também por Epsilon"}}},
      {.name = "another program's folder written with a short name and a variable",
       .entries = {{"Hub", {{"DisplayName", "Vee Hub"}, {"InstallLocation", "C:\\Program Files\\Vee"}}},
                   {"Prod1",
                    {{"DisplayName", "Vee One"},
                     {"InstallLocation", {{"type", "REG_EXPAND_SZ"}, {"data", "%ProgramFiles%\\Vee\\One"}}}}},
                   {"Prod2", {{"DisplayName", "Vee Two"}, {"DisplayIcon", "C:\\PROGRA~1\\Vee\\Two\\two.exe,0"}}}},
       .files = {"Program Files/Vee/One/one.exe", "Program Files/Vee/Two/two.exe", "Program Files (x86)/x.txt"},
       .app = "Hub",
       .folders = {{"C:\\Program Files\\Vee", "Usada também por Vee One"}},
       .registry = {{uninstall + "Hub|64", "-"}}},
      {.name = "another user's profile",
       .entries = {{"Roamer", {{"DisplayName", "Roamer"}, {"InstallLocation", "C:\\Users\\outro"}}}},
       .more_keys = {{"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-9",
                      {{"ProfileImagePath", {{"type", "REG_EXPAND_SZ"}, {"data", "%SystemDrive%\\Users\\outro"}}}}}},
       .files = {"Users/outro/Documents/carta.txt", "Users/Default/NTUSER.DAT"},
       .app = "Roamer",
       .folders = {{"C:\\Users\\outro", "Pasta conhecida do Windows"}},
       .registry = {{uninstall + "Roamer|64", "-"}}},
      {.name = "an uninstaller below bin",
       .entries = {{"FooDev",
                    {{"DisplayName", "Foo Dev Studio 3.2.1"},
                     {"UninstallString", "\"C:\\Program Files\\Foo Dev\\bin\\unins.exe\" /S"}}}},
       .files = {"Users/tester/AppData/Local/bin/ferramenta.exe", "Program Files/Foo Dev/bin/unins.exe",
                 "Users/tester/AppData/Roaming/Foo Dev/foo.ini"},
       .app = "FooDev",
       .folders = {{"C:\\Program Files\\Foo Dev", "-"}, {"C:\\Users\\tester\\AppData\\Roaming\\Foo Dev", "-"}},
       .registry = {{uninstall + "FooDev|64", "-"}}},
      {.name = "traversal in InstallLocation",
       .entries = {{"Tool",
                    {{"DisplayName", "Toolkit"},
                     {"InstallLocation", "C:\\Program Files\\Toolkit\\..\\..\\Users\\tester\\Planos"}}}},
       .files = {"Users/tester/Planos/plano.txt", "Program Files/Toolkit/tool.exe"},
       .app = "Tool",
       .folders = {{"C:\\Users\\tester\\Planos", "Caminho com curinga ou travessia de diretório"},
                   {"C:\\Program Files\\Toolkit", "-"}},
       .registry = {{uninstall + "Tool|64", "-"}}},
      {.name = "traversal in DisplayName",
       .entries = {{"Tool", {{"DisplayName", "..\\..\\Projetos"}}}},
       .files = {kProjetos},
       .app = "Tool",
       .registry = {{uninstall + "Tool|64", "-"}}},
      {.name = "redirected Documents",
       .entries = {{"Sync",
                    {{"DisplayName", "Docs Sync"}, {"InstallLocation", "C:\\Users\\tester\\OneDrive\\Documentos"}}}},
       .files = {"Users/tester/OneDrive/Documentos/tese.docx"},
       .known_folders = {{"Documents", "C:\\Users\\tester\\OneDrive\\Documentos"}},
       .app = "Sync",
       .folders = {{"C:\\Users\\tester\\OneDrive\\Documentos", "Pasta conhecida do Windows"}},
       .registry = {{uninstall + "Sync|64", "-"}}},
      {.name = "AppData\\Local\\Programs holding another program",
       .entries = {{"Launcher",
                    {{"DisplayName", "Launcher"}, {"InstallLocation", "C:\\Users\\tester\\AppData\\Local\\Programs"}}},
                   {"Editor", {{"DisplayName", "Editor"}}}},
       .files = {"Users/tester/AppData/Local/Programs/Editor/editor.exe"},
       .app = "Launcher",
       .folders = {{"C:\\Users\\tester\\AppData\\Local\\Programs", "Pasta conhecida do Windows"}},
       .registry = {{uninstall + "Launcher|64", "-"}}},
      {.name = "linked ancestor",
       .entries = {{"Foo", {{"DisplayName", "Foo"}, {"InstallLocation", "C:\\Apps\\Linked\\Foo"}}}},
       .files = {"Users/tester/Projetos/Foo/dados.txt"},
       .links = {{"Apps/Linked", "Users/tester/Projetos"}},
       .app = "Foo",
       .folders = {{"C:\\Apps\\Linked\\Foo", "Link simbólico ou ponto de junção"}},
       .registry = {{uninstall + "Foo|64", "-"}}},
      {.name = "shared vendor folder",
       .entries = {{"Sheets",
                    {{"DisplayName", "Acme Sheets"},
                     {"InstallLocation", "C:\\Program Files\\Acme\\Sheets"},
                     {"UninstallString", "\"C:\\Program Files\\Acme\\unins-sheets.exe\" /S"}}},
                   {"Writer",
                    {{"DisplayName", "Acme Writer"},
                     {"InstallLocation", "C:\\Program Files\\Acme\\Writer"},
                     {"UninstallString", "\"C:\\Program Files\\Acme\\unins-writer.exe\" /S"}}}},
       .keys = {"HKLM\\SOFTWARE\\Acme\\Writer"},
       .files = {"Program Files/Acme/Sheets/s.exe", "Program Files/Acme/Writer/w.exe", "ProgramData/Acme/writer.db",
                 "Users/tester/AppData/Roaming/Acme/writer.ini"},
       .app = "Sheets",
       // Inside the folder of Writer's uninstaller.
       .folders = {{"C:\\Program Files\\Acme\\Sheets", "Usada também por Acme Writer"}},
       .registry = {{uninstall + "Sheets|64", "-"}, {"HKLM|SOFTWARE\\Acme|64", "Usada também por Acme Writer"}}},
      {.name = "two products of one vendor, the hub at the vendor's folder",
       .entries = {{"Hub", {{"DisplayName", "Acme Hub"}, {"InstallLocation", "C:\\Program Files\\Acme"}}},
                   {"Sheets",
                    {{"DisplayName", "Acme Sheets"}, {"InstallLocation", "C:\\Program Files\\Acme\\Sheets"}}}},
       .keys = {"HKLM\\SOFTWARE\\Acme\\Hub\\Prefs", "HKLM\\SOFTWARE\\Acme\\Sheets\\Prefs"},
       .files = {"Program Files/Acme/hub.exe", "Program Files/Acme/Sheets/sheets.exe", "ProgramData/Acme/Hub/hub.db",
                 "ProgramData/Acme/Sheets/sheets.db", "Users/tester/AppData/Local/Acme/Hub/cache.bin",
                 "Users/tester/AppData/Local/Acme/Sheets/cache.bin", "Users/tester/AppData/Roaming/Acme/Hub/hub.ini",
                 "Users/tester/AppData/Roaming/Acme/Sheets/sheets.ini"},
       .app = "Hub",
       .folders = {{"C:\\Program Files\\Acme", "Usada também por Acme Sheets"},
                   {"C:\\ProgramData\\Acme\\Hub", "-"},
                   {"C:\\Users\\tester\\AppData\\Local\\Acme\\Hub", "-"},
                   {"C:\\Users\\tester\\AppData\\Roaming\\Acme\\Hub", "-"}},
       .registry = {{uninstall + "Hub|64", "-"},
                    {"HKLM|SOFTWARE\\Acme|64", "Usada também por Acme Sheets"},
                    {"HKLM|SOFTWARE\\Acme\\Hub|64", "-"}}},
      {.name = "an updater whose own level is generic, below a browser's vendor",
       .entries = {{"GoogleUpdate",
                    {{"DisplayName", "Google Updater Tool"},
                     {"UninstallString", "\"C:\\Program Files (x86)\\Google\\Update\\GoogleUpdate.exe\" /u"}}},
                   {"Google Chrome",
                    {{"DisplayName", "Google Chrome"},
                     {"Publisher", "Google LLC"},
                     {"InstallLocation", "C:\\Program Files\\Google\\Chrome\\Application"}}}},
       .keys = {"HKLM\\SOFTWARE\\Google\\Chrome"},
       .files = {"Program Files (x86)/Google/Update/GoogleUpdate.exe",
                 "Program Files/Google/Chrome/Application/chrome.exe",
                 "Users/tester/AppData/Local/Google/Chrome/User Data/Default/Bookmarks",
                 "Users/tester/AppData/Local/Google/Chrome/User Data/Default/Login Data"},
       .app = "GoogleUpdate",
       .registry = {{uninstall + "GoogleUpdate|64", "-"}}},
      {.name = "a service of another product in the vendor's folder",
       .entries = {{"Hub", {{"DisplayName", "Acme Hub"}, {"InstallLocation", "C:\\Program Files\\Acme"}}}},
       .more_keys = {{"HKLM\\SYSTEM\\CurrentControlSet\\Services\\SheetsSync",
                      {{"DisplayName", "Sincronia de Planilhas"},
                       {"ImagePath", "\"C:\\Program Files\\Acme\\Sheets\\sync.exe\" -service"}}}},
       .files = {"Program Files/Acme/hub.exe", "Program Files/Acme/Sheets/sync.exe", "ProgramData/Acme/Hub/hub.db",
                 "ProgramData/Acme/Sheets/sheets.db"},
       .app = "Hub",
       .folders = {{"C:\\Program Files\\Acme", "Usada também por Sincronia de Planilhas"},
                   {"C:\\ProgramData\\Acme\\Hub", "-"}},
       .registry = {{uninstall + "Hub|64", "-"}}},
      {.name = "a user's own entry naming another user's Desktop",
       .more_keys = {{"HKCU\\" + kU + "\\Planted",
                      {{"DisplayName", "Planted"}, {"InstallLocation", "C:\\Users\\admin\\Desktop\\Contratos"}}},
                     {"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-500",
                      {{"ProfileImagePath", "C:\\Users\\admin"}}}},
       .files = {"Users/admin/Desktop/Contratos/contrato.pdf"},
       .app_id = "HKCU|" + kU + "\\Planted|64",
       .folders = {{"C:\\Users\\admin\\Desktop\\Contratos", "Pasta do perfil de outro usuário"}},
       .registry = {{"HKCU|" + kU + "\\Planted|64", "-"}}},
      {.name = "two programs named Player",
       .entries = {{"PlayerA",
                    {{"DisplayName", "Player"},
                     {"InstallLocation", "C:\\Program Files\\Alpha\\Player"},
                     {"UninstallString", "C:\\Program Files\\Alpha\\Player\\unins.exe"}}},
                   {"PlayerB",
                    {{"DisplayName", "Player"},
                     {"InstallLocation", "C:\\Program Files\\Beta\\Player"},
                     {"UninstallString", "C:\\Program Files\\Beta\\Player\\unins.exe"}}}},
       .keys = {"HKLM\\SOFTWARE\\Player"},
       .files = {"Program Files/Alpha/Player/a.exe", "Program Files/Beta/Player/b.exe",
                 "Users/tester/AppData/Roaming/Player/b.ini"},
       .app = "PlayerA",
       .folders = {{"C:\\Program Files\\Alpha\\Player", "-"}},
       .registry = {{uninstall + "PlayerA|64", "-"}, {"HKLM|SOFTWARE\\Player|64", "Usada também por Player"}}},
  };
}

// Needs no SetUp: machine() builds the folder anew for each row, and TearDown removes what the
// last one left.
class ResidueCases : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(root_); }

  Cli machine(const Case& c) {
    // Wipes the row before, so no file or link of one machine can be found on the next.
    fs::remove_all(root_);
    fs::create_directories(drive_);
    // Each file holds its own path as content, so two files never look alike to the tree hash.
    for (const auto& file : c.files) {
      fs::create_directories((drive_ / file).parent_path());
      std::ofstream(drive_ / file) << file;
    }
    // Links come after the files, when their targets already exist. Both sides are given below the
    // drive, and the link itself points to the real path on disk.
    for (const auto& [link, target] : c.links) {
      fs::create_directories((drive_ / link).parent_path());
      fs::create_directory_symlink(drive_ / target, drive_ / link);
    }
    // The three sources fill one object by location, so for a location named twice the later one
    // replaces the earlier.
    Json keys = Json::object();
    for (const auto& [name, values] : c.entries.items()) keys["HKLM\\" + kU + "\\" + name] = values;
    for (const auto& key : c.keys) keys[key] = Json::object();
    for (const auto& [location, values] : c.more_keys.items()) keys[location] = values;
    EXPECT_TRUE(ondra::core::write_file_atomic(root_ / "registry.json", Json{{"keys", keys}}.dump()));
    // The same user and folders for every row, with the row's known folders added. There is no
    // variable for Program Files (x86), though some rows keep files there.
    const Json windows = {{"drives", {{"C:", drive_.string()}}},
                          {"environment",
                           {{"USERPROFILE", "C:\\Users\\tester"},
                            {"LOCALAPPDATA", "C:\\Users\\tester\\AppData\\Local"},
                            {"APPDATA", "C:\\Users\\tester\\AppData\\Roaming"},
                            {"PROGRAMDATA", "C:\\ProgramData"},
                            {"ProgramFiles", "C:\\Program Files"}}},
                          {"knownFolders", c.known_folders}};
    EXPECT_TRUE(ondra::core::write_file_atomic(root_ / "windows.json", windows.dump()));
    return Cli({"ONDRA_EMULATED_REGISTRY=" + (root_ / "registry.json").string(),
                "ONDRA_EMULATED_WINDOWS=" + (root_ / "windows.json").string(),
                "LOCALAPPDATA=" + (root_ / "data").string()});
  }
  // Sends the request and returns the whole answer without checking it, because callers expect
  // refusals as well as successes.
  static Json clean(Cli& host, const Json& token, Json keys, Json folders) {
    return host.call("cleanup_uninstall_residue",
                     {{"sessionToken", token}, {"registryIds", std::move(keys)}, {"folderPaths", std::move(folders)}});
  }

  // Has to be declared before drive_, whose initialiser reads it.
  fs::path root_ = fs::temp_directory_path() / ("ondra-residue-cases-" + std::to_string(::getpid()));
  fs::path drive_ = root_ / "c";
};

// Each blocked item alone is refused with its reason and changes nothing; everything else
// the analysis offers is removed, and nothing outside it changes.
TEST_F(ResidueCases, OnlyWhatTheAnalysisOffersUnblockedIsEverRemoved) {
  // The rows share one test body. A failed ASSERT ends the loop, so the rows after it do not run;
  // a failed EXPECT lets them go on.
  for (const Case& c : table()) {
    SCOPED_TRACE(c.name);
    // A new host for each row, started after its files are written.
    Cli host = machine(c);
    // The short form covers the 64-bit HKLM key. The row about a user's own entry gives its HKCU
    // id in full.
    const std::string app_id = c.app_id.empty() ? "HKLM|" + kU + "\\" + c.app + "|64" : c.app_id;
    const Json session = host.call("start_uninstall_session", {{"appId", app_id}});
    ASSERT_TRUE(session["ok"].get<bool>()) << session;
    const Json& targets = session["value"]["targets"];
    std::vector<std::pair<std::string, std::string>> folders, registry;
    // Folders leave blockedReason out when they are free, so a default of a dash stands in for the
    // missing member.
    for (const auto& node : targets["folders"])
      folders.emplace_back(node["path"], node.value("blockedReason", std::string("-")));
    // Keys carry the member as null when they are free, so it is tested for null before it is read
    // as text.
    for (const auto& key : targets["registryKeys"])
      registry.emplace_back(key["id"], key["blockedReason"].is_null() ? "-" : key["blockedReason"].get<std::string>());
    EXPECT_EQ(folders, c.folders);
    EXPECT_EQ(registry, c.registry);

    // One token serves all the requests of the row: a refusal does not use the session up, as the
    // real cleanup further down shows.
    const Json token = session["value"]["token"];
    // Taken after the analysis and before the first request, so it is the baseline for the
    // refusals and for the removal alike.
    const auto before = tree_state(drive_);
    Json keys = Json::array(), paths = Json::array();
    std::set<std::string> selected;
    for (const auto& [path, reason] : folders) {
      // Free items are put aside for the one real request at the end. Removing them now would
      // change the drive under the refusals that follow.
      if (reason == "-") {
        paths.push_back(path);
        selected.insert(relative(path));
        continue;
      }
      // The refusal must repeat the reason the analysis gave, so the list shown to the user and
      // the check before deletion cannot drift apart.
      EXPECT_EQ(clean(host, token, Json::array(), {path})["value"], path + ": " + reason);
    }
    for (const auto& [id, reason] : registry) {
      if (reason == "-") {
        keys.push_back(id);
        continue;
      }
      EXPECT_EQ(clean(host, token, {id}, Json::array())["value"], id + ": " + reason);
      // In this table the blocked keys are all software keys found by name, never an Uninstall
      // entry, and such a find is expected to be rated no higher than medium.
      for (const auto& key : targets["registryKeys"]) {
        if (key["id"] == id) {
          EXPECT_EQ(key["confidence"], "medium");
        }
      }
    }
    // Checked once after all the refusals of the row and before anything is really removed.
    EXPECT_EQ(tree_state(drive_), before);

    const Json cleaned = clean(host, token, keys, paths);
    ASSERT_TRUE(cleaned["ok"].get<bool>()) << cleaned;
    // May be zero, for instance where Documents was moved: the request then carries keys alone and
    // still has to succeed.
    EXPECT_EQ(cleaned["value"]["folderRemoved"], paths.size());
    EXPECT_EQ(cleaned["value"]["registryRemoved"], keys.size());
    const auto changed = changed_entries(before, tree_state(drive_));
    // With nothing selected this demands that the drive did not change at all.
    EXPECT_TRUE(only_below(changed, selected)) << cleaned;
    // The other direction: each selected folder must itself be among the changes, so a cleanup
    // that claims a removal without doing it fails.
    for (const auto& folder : selected) EXPECT_TRUE(changed.contains(folder)) << folder;
  }
}

// A key named with the id's separator would read back as the other entry's id: it is left
// out of the list, and the entry it would alias keeps its own id.
TEST_F(ResidueCases, AnUninstallKeyNamedWithABarIsLeftOut) {
  // The second name is a single subkey that contains a bar. Its id would end in AcmeSheets|64|64,
  // whose first three parts are exactly the id of the plain AcmeSheets entry.
  Case c{.name = "bar",
         .entries = {{"AcmeSheets", {{"DisplayName", "Acme Sheets"}}},
                     {"AcmeSheets|64", {{"DisplayName", "Fake Sheets"}}}}};
  Cli host = machine(c);
  const Json listed = host.call("list_installed_apps", {{"forceRefresh", true}})["value"];
  // One of the two seeded entries is listed. An ASSERT, since the next lines read the first
  // element.
  ASSERT_EQ(listed["totalCount"], 1) << listed;
  EXPECT_EQ(listed["apps"][0]["displayName"], "Acme Sheets");
  EXPECT_EQ(listed["apps"][0]["id"], "HKLM|" + kU + "\\AcmeSheets|64");
}

}  // namespace cases

}  // namespace
