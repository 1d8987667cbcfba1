// The residue road through the headless host over a seeded registry and a drive map onto a
// temporary folder: the report of a test program, a blocked install location, refused
// requests that delete nothing, a changed folder, and a cleanup that selected everything
// and changed nothing but the selection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "cli_host.hpp"
#include "core/files.hpp"

namespace {

namespace fs = std::filesystem;
using ondra::core::Json;
using ondra::uninstall::testing::Cli;

const std::string kU = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kTestApp = "HKLM|" + kU + "\\TestApp|64";
const std::string kDocsApp = "HKLM|" + kU + "\\DocsApp|64";
const std::string kInstall = "C:\\Program Files\\Ondra Test App";
const std::string kRoaming = "C:\\Users\\tester\\AppData\\Roaming\\Ondra Test App";

class ResidueRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-residue-road-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    drive_ = root_ / "c";
    put("Program Files/Ondra Test App/app.exe", std::string(1000, 'x'));
    put("Program Files/Ondra Test App/data/x.dat", std::string(24, 'y'));
    put("Users/tester/AppData/Roaming/Ondra Test App/settings.ini", "a=1");
    put("Users/tester/Documents/letter.txt", "dear");
    put("Users/tester/AppData/Local/Other/keep.txt", "keep");
    put("Program Files/Neighbour/n.exe", "n");
    put("ProgramData/Unrelated/u.txt", "u");
    fs::create_directory_symlink(drive_ / "ProgramData/Unrelated", drive_ / "Program Files/Ondra Test App/link");

    Json keys = Json::object();
    keys["HKLM\\" + kU + "\\TestApp"] = {{"DisplayName", "Ondra Test App"}, {"InstallLocation", kInstall}};
    keys["HKLM\\" + kU + "\\DocsApp"] = {{"DisplayName", "Docs Helper"},
                                         {"InstallLocation", "C:\\Users\\tester\\Documents"}};
    keys["HKLM\\" + kU + "\\Neighbour"] = {{"DisplayName", "Neighbour"},
                                           {"InstallLocation", "C:\\Program Files\\Neighbour"}};
    keys["HKLM\\SOFTWARE\\Ondra Test App\\Settings"] = Json::object();
    keys["HKLM\\SOFTWARE\\Docs Helper"] = Json::object();
    ASSERT_TRUE(ondra::core::write_file_atomic(root_ / "registry.json", Json{{"keys", keys}}.dump()));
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

  void put(const std::string& relative, const std::string& content) {
    fs::create_directories((drive_ / relative).parent_path());
    std::ofstream(drive_ / relative) << content;
  }
  Cli cli() {
    return Cli({"ONDRA_EMULATED_REGISTRY=" + (root_ / "registry.json").string(),
                "ONDRA_EMULATED_WINDOWS=" + (root_ / "windows.json").string(),
                "LOCALAPPDATA=" + (root_ / "data").string()});
  }
  // Every item below the drive with its content (folders and links by kind).
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> items;
    for (auto it = fs::recursive_directory_iterator(drive_); it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = fs::relative(it->path(), drive_).string();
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
    EXPECT_TRUE(session["ok"].get<bool>()) << session;
    return session["value"];
  }

  fs::path root_;
  fs::path drive_;
};

TEST_F(ResidueRoad, TheReportListsLeftoverKeysAndFoldersWithReasons) {
  Cli host = cli();
  const Json targets = start(host, kTestApp)["targets"];
  ASSERT_EQ(targets["registryKeys"].size(), 2u) << targets;
  EXPECT_EQ(targets["registryKeys"][0]["confidence"], "high");
  EXPECT_EQ(targets["registryKeys"][1]["id"], "HKLM|SOFTWARE\\Ondra Test App|64");
  EXPECT_EQ(targets["registryKeys"][1]["reason"], "Chave de software com o nome exato do aplicativo (Ondra Test App)");
  ASSERT_EQ(targets["folders"].size(), 2u);
  const Json& install = targets["folders"][0];
  EXPECT_EQ(install["path"], kInstall);
  EXPECT_FALSE(install.contains("blockedReason"));
  EXPECT_EQ(install["sizeBytes"], 1024);  // the link is measured as a link, never entered
  EXPECT_EQ(install["childCount"], 3);
  EXPECT_EQ(install["children"][2]["blockedReason"], "Link simbólico ou ponto de junção");
  EXPECT_EQ(targets["folders"][1]["path"], kRoaming);

  const Json docs = start(host, kDocsApp)["targets"];
  ASSERT_EQ(docs["folders"].size(), 1u) << docs;
  EXPECT_EQ(docs["folders"][0]["blockedReason"], "Pasta conhecida do Windows");
}

TEST_F(ResidueRoad, RefusedRequestsDeleteNothing) {
  Cli host = cli();
  const auto before = tree();
  const Json docs = start(host, kDocsApp);
  const Json refused = host.call("cleanup_uninstall_residue", {{"sessionToken", docs["token"]},
                                                               {"registryIds", {"HKLM|SOFTWARE\\Docs Helper|64"}},
                                                               {"folderPaths", {"C:\\Users\\tester\\Documents"}}});
  EXPECT_EQ(refused,
            (Json{{"id", 2}, {"ok", false}, {"value", "C:\\Users\\tester\\Documents: Pasta conhecida do Windows"}}));

  const Json session = start(host, kTestApp);
  put("Users/tester/AppData/Roaming/Ondra Test App/added.txt", "new");
  const Json changed =
      host.call("cleanup_uninstall_residue",
                {{"sessionToken", session["token"]}, {"registryIds", Json::array()}, {"folderPaths", {kRoaming}}});
  EXPECT_EQ(changed["value"], kRoaming + " mudou depois da varredura; revise a lista antes de remover");
  EXPECT_TRUE(fs::exists(drive_ / "Users/tester/AppData/Roaming/Ondra Test App/added.txt"));
  fs::remove(drive_ / "Users/tester/AppData/Roaming/Ondra Test App/added.txt");
  EXPECT_EQ(tree(), before);
  const Json registry = host.call("list_installed_apps", {{"forceRefresh", true}});
  EXPECT_EQ(registry["value"]["totalCount"], 3);
}

TEST_F(ResidueRoad, ACleanupOfEverythingChangesOnlyTheSelection) {
  Cli host = cli();
  const Json session = start(host, kTestApp);
  Json keys = Json::array(), folders = Json::array();
  for (const auto& key : session["targets"]["registryKeys"]) keys.push_back(key["id"]);
  for (const auto& folder : session["targets"]["folders"]) folders.push_back(folder["path"]);
  const auto before = tree();

  const Json cleaned = host.call("cleanup_uninstall_residue",
                                 {{"sessionToken", session["token"]}, {"registryIds", keys}, {"folderPaths", folders}});
  ASSERT_TRUE(cleaned["ok"].get<bool>()) << cleaned;
  const Json& result = cleaned["value"];
  EXPECT_EQ(result["registryRemoved"], 2);
  EXPECT_EQ(result["folderRemoved"], 2);
  EXPECT_EQ(result["freedBytes"], 1027);
  EXPECT_EQ(result["items"][2], (Json{{"id", kInstall},
                                      {"path", kInstall},
                                      {"removed", true},
                                      {"freedBytes", 1024},
                                      {"message", "Pasta removida"}}));

  auto expected = before;
  std::erase_if(expected, [](const auto& item) {
    return item.first.starts_with("Program Files/Ondra Test App") ||
           item.first.starts_with("Users/tester/AppData/Roaming/Ondra Test App");
  });
  EXPECT_EQ(tree(), expected);
  EXPECT_EQ(host.call("list_installed_apps", {{"forceRefresh", true}})["value"]["totalCount"], 2);
}

}  // namespace
