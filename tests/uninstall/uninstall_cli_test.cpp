// The uninstaller's road through the headless host, one request at a time, over a seeded
// emulated registry of a dozen programs in both views and two users: list, cache, session,
// a real uninstaller that removes its own key, the system folder's msiexec, refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "cli_host.hpp"
#include "core/files.hpp"
#include "core/json.hpp"

namespace {

namespace fs = std::filesystem;
using ondra::core::Json;
using ondra::uninstall::testing::Cli;

// The 64-bit view of the uninstall keys; kU32 below is the path of the 32-bit view, which Windows
// keeps under WOW6432Node.
const std::string kU = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kU32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The seed names this user as the current one, whose programs stand under HKCU. kOther is a second
// user, whose programs are found through HKU.
const std::string kMe = "S-1-5-21-100-200-300-1001";
const std::string kOther = "S-1-5-21-100-200-300-1002";

// Each test gets its own folder with a seed file as registry, a "system" folder with a scripted
// msiexec.exe and a data folder. Host and uninstallers are separate processes that share the
// registry through that file.
class UninstallRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-uninstall-road-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "system");
    seed_ = root_ / "registry.json";
    const std::string fake = FAKE_UNINSTALLER_PATH;
    const fs::path msiexec = root_ / "system" / "msiexec.exe";
    // The script exits with 7 unless its first argument is the expected one, so a wrong command
    // line shows in the exit code. exec replaces the shell, which makes the uninstaller's status
    // the script's own. The single quotes keep "|", the backslashes and the braces from the shell.
    std::ofstream(msiexec) << "#!/bin/sh\n[ \"$1\" = \"/X{GUID-A}\" ] || exit 7\nexec '" << fake << "' --remove 'HKLM|"
                           << kU << "\\{GUID-A}|64' --exit 3010\n";
    // A file made by ofstream has no execute permission, and without it the script could not be
    // started.
    fs::permissions(msiexec, fs::perms::owner_all);

    Json keys = Json::object();
    auto add = [&](const std::string& key, Json values) { keys[key] = std::move(values); };
    add("HKLM\\" + kU + "\\7-Zip", {{"DisplayName", "7-Zip 23.01 (x64)"},
                                    {"Publisher", "Igor Pavlov"},
                                    {"EstimatedSize", 5800},
                                    {"UninstallString", "C:\\Program Files\\7-Zip\\Uninstall.exe"}});
    add("HKLM\\" + kU + "\\{GUID-A}", {{"DisplayName", "Microsoft Visual C++ 2022 X64 Runtime"},
                                       {"Publisher", "Microsoft"},
                                       {"EstimatedSize", 20000},
                                       {"UninstallString", "MsiExec.exe /X{GUID-A}"}});
    add("HKLM\\" + kU + "\\Leftover",
        {{"DisplayName", "Leftover Tool"}, {"UninstallString", "C:\\Program Files\\Leftover\\uninst.exe /S"}});
    // This entry has a parent and the next is marked as a system component; neither may appear in
    // the list.
    add("HKLM\\" + kU + "\\KB1", {{"DisplayName", "Update for Office"}, {"ParentKeyName", "Office"}});
    add("HKLM\\" + kU + "\\Driver", {{"DisplayName", "Chipset driver"}, {"SystemComponent", 1}});
    add("HKLM\\" + kU + "\\TestApp",
        {{"DisplayName", "Ondra Test App"},
         {"Publisher", "Ondra QA"},
         {"EstimatedSize", 1234},
         {"UninstallString", "\"" + fake + "\" --remove \"HKLM|" + kU + "\\TestApp|64\" --exit 0"}});
    // The same key name as in the 64-bit view but another display name, so both are listed.
    add("HKLM\\" + kU32 + "\\7-Zip", {{"DisplayName", "7-Zip 23.01"}, {"EstimatedSize", 5000}});
    add("HKLM\\" + kU32 + "\\{GUID-B}",
        {{"DisplayName", "Java 8 Update 401"}, {"Publisher", "Oracle"}, {"UninstallString", "MsiExec.exe /I{GUID-B}"}});
    add("HKLM\\" + kU32 + "\\Notepad++", {{"DisplayName", "Notepad++ (32-bit x86)"}, {"DisplayVersion", "8.6"}});
    add("HKCU\\" + kU + "\\Spotify",
        {{"DisplayName", "Spotify"},
         {"UninstallString", "C:\\Users\\ana\\AppData\\Roaming\\Spotify\\Spotify.exe /uninstall"}});
    add("HKCU\\" + kU + "\\Code", {{"DisplayName", "Microsoft Visual Studio Code (User)"}, {"EstimatedSize", 390000}});
    add("HKU\\" + kOther + "\\" + kU + "\\Discord", {{"DisplayName", "Discord"}, {"Publisher", "Discord Inc."}});
    // The same name and command as the current user's Spotify except for letter case. The two are
    // merged, and the HKCU one is kept.
    add("HKU\\" + kOther + "\\" + kU + "\\Spotify",
        {{"DisplayName", "SPOTIFY"},
         {"UninstallString", "C:\\USERS\\ANA\\APPDATA\\ROAMING\\SPOTIFY\\SPOTIFY.EXE /UNINSTALL"}});
    // Neither the "_Classes" branch of a user nor the system account S-1-5-18 adds a program to
    // the list.
    add("HKU\\" + kOther + "_Classes\\Local Settings", Json::object());
    add("HKU\\S-1-5-18\\" + kU + "\\Service", {{"DisplayName", "Service account program"}});
    seed_document_ = {{"currentUserSid", kMe}, {"keys", keys}};
    write_seed();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes the whole document from memory. An uninstaller changes only the file, so calling this
  // after a removal would bring the removed key back.
  void write_seed() { ASSERT_TRUE(ondra::core::write_file_atomic(seed_, seed_document_.dump())); }
  // Each call starts a host with settings passed in its environment. Its data folder lies under
  // root_, so nothing it keeps there reaches another test.
  Cli cli() {
    return Cli({"ONDRA_EMULATED_REGISTRY=" + seed_.string(), "ONDRA_SYSTEM_FOLDER=" + (root_ / "system").string(),
                "LOCALAPPDATA=" + (root_ / "data").string()});
  }
  static std::vector<std::string> names(const Json& report) {
    std::vector<std::string> out;
    for (const auto& app : report["apps"])
      out.push_back(app["displayName"].get<std::string>() + "/" + app["view"].get<std::string>());
    return out;
  }
  static std::string id(const std::string& hive, const std::string& path, const std::string& view) {
    return hive + "|" + path + "|" + view;
  }

  fs::path root_;
  fs::path seed_;
  Json seed_document_;
};

TEST_F(UninstallRoad, ListsMergedInNameOrderAndServesTheCacheUntilForced) {
  Cli host = cli();
  const Json first = host.call("list_installed_apps", {{"forceRefresh", false}});
  ASSERT_TRUE(first["ok"].get<bool>()) << first;
  const Json& report = first["value"];
  // Of the 14 seeded programs four are left out: the update, the driver, the service account's
  // program and the second Spotify. "7-Zip 23.01" comes first because it is the beginning of the
  // other name.
  EXPECT_EQ(names(report),
            (std::vector<std::string>{"7-Zip 23.01/32", "7-Zip 23.01 (x64)/64", "Discord/64", "Java 8 Update 401/32",
                                      "Leftover Tool/64", "Microsoft Visual C++ 2022 X64 Runtime/64",
                                      "Microsoft Visual Studio Code (User)/64", "Notepad++ (32-bit x86)/32",
                                      "Ondra Test App/64", "Spotify/64"}));
  EXPECT_EQ(report["totalCount"], 10);
  EXPECT_EQ(report["scannedRoots"], 5);
  EXPECT_EQ(report["partialReason"], nullptr);
  EXPECT_EQ(report["apps"][1]["estimatedSizeKb"], 5800);
  EXPECT_EQ(report["apps"][1]["publisher"], "Igor Pavlov");
  EXPECT_EQ(report["apps"][2]["id"], id("HKU", kOther + "\\" + kU + "\\Discord", "64"));
  EXPECT_EQ(report["apps"][3]["isMsi"], true);
  EXPECT_EQ(report["apps"][9]["hive"], "HKCU");

  // Changed in the file while the host runs, so the host can learn of it only by reading the
  // registry again.
  seed_document_["keys"]["HKLM\\" + kU + "\\New"] = {{"DisplayName", "Newly installed"}};
  write_seed();
  const Json cached = host.call("list_installed_apps");
  EXPECT_EQ(cached["value"]["totalCount"], 10);
  // The same collection time proves that this is the stored list and not a new scan with an equal
  // count.
  EXPECT_EQ(cached["value"]["collectedAtUnixMs"], report["collectedAtUnixMs"]);
  EXPECT_EQ(host.call("list_installed_apps", {{"forceRefresh", true}})["value"]["totalCount"], 11);
  // A string where a boolean belongs is refused, not read as true.
  EXPECT_EQ(host.call("list_installed_apps", {{"forceRefresh", "yes"}})["ok"], false);
}

TEST_F(UninstallRoad, AnUninstallerThatRemovesItsKeyEndsTheRoad) {
  Cli host = cli();
  const std::string app = id("HKLM", kU + "\\TestApp", "64");
  const Json session = host.call("start_uninstall_session", {{"appId", app}});
  ASSERT_TRUE(session["ok"].get<bool>()) << session;
  EXPECT_EQ(session["value"]["targets"]["displayName"], "Ondra Test App");
  EXPECT_EQ(session["value"]["elevated"], ::geteuid() == 0);
  const std::string token = session["value"]["token"];

  const Json run = host.call("run_app_uninstaller", {{"sessionToken", token}, {"createRestorePoint", false}});
  ASSERT_TRUE(run["ok"].get<bool>()) << run;
  const Json& result = run["value"];
  EXPECT_EQ(result["started"], true);
  EXPECT_EQ(result["exitCode"], 0);
  EXPECT_EQ(result["timedOut"], false);
  EXPECT_EQ(result["entryRemoved"], true);
  EXPECT_EQ(result["detectionNote"], nullptr);
  EXPECT_EQ(result["messages"], Json::array({"O desinstalador terminou com sucesso"}));
  EXPECT_EQ(result["restorePoint"], nullptr);
  // With the entry gone there is nothing to derive leftovers from, so the targets carry this
  // reason and an empty key list.
  EXPECT_EQ(result["targets"]["skippedReason"], "O programa não está mais registrado; não há resíduos a analisar.");
  EXPECT_EQ(result["targets"]["registryKeys"], Json::array());

  // Asked without forceRefresh, and still one fewer than ten: the run that removed the entry also
  // kept the old list from being served.
  const Json after = host.call("list_installed_apps");
  EXPECT_EQ(after["value"]["totalCount"], 9);
  // The file itself is read to show that the key is really gone and not just hidden from the list.
  const auto stored = ondra::core::parse_json_strict(*ondra::core::read_file(seed_));
  EXPECT_FALSE((*stored)["keys"].contains("HKLM\\" + kU + "\\TestApp"));
  // The session is back for the cleanup, and a cancel ends it.
  EXPECT_EQ(host.call("cancel_uninstall_session", {{"sessionToken", token}})["value"], true);
  EXPECT_EQ(host.call("cancel_uninstall_session", {{"sessionToken", token}})["value"], false);
}

TEST_F(UninstallRoad, ABareMsiexecRunsFromTheSystemFolder) {
  Cli host = cli();
  const Json session = host.call("start_uninstall_session", {{"appId", id("HKLM", kU + "\\{GUID-A}", "64")}});
  ASSERT_TRUE(session["ok"].get<bool>()) << session;
  // createRestorePoint is left out here, and the request is accepted without it.
  const Json run = host.call("run_app_uninstaller", {{"sessionToken", session["value"]["token"]}});
  ASSERT_TRUE(run["ok"].get<bool>()) << run;
  // 3010 is 0xBC2, whose low byte 0xC2 is 194. A command line the script did not expect would give
  // 7.
  EXPECT_EQ(run["value"]["exitCode"], 3010 & 0xFF);  // a POSIX exit status keeps its low byte
  EXPECT_EQ(run["value"]["entryRemoved"], true);
}

TEST_F(UninstallRoad, AMissingUninstallerIsRefusedAndTheSessionStays) {
  Cli host = cli();
  const Json session = host.call("start_uninstall_session", {{"appId", id("HKLM", kU + "\\Leftover", "64")}});
  const std::string token = session["value"]["token"];
  const Json run = host.call("run_app_uninstaller", {{"sessionToken", token}, {"createRestorePoint", true}});
  EXPECT_EQ(run["ok"], false);
  EXPECT_EQ(run["value"], "O caminho do desinstalador não existe mais neste computador.");
  EXPECT_EQ(host.call("cancel_uninstall_session", {{"sessionToken", token}})["value"], true);
  // The cancel has removed the session, so the same token is now answered as expired and not with
  // the missing path.
  EXPECT_EQ(host.call("run_app_uninstaller", {{"sessionToken", token}})["value"],
            "Sessão de desinstalação expirou. Abra a lista novamente.");
  EXPECT_EQ(host.call("start_uninstall_session", {{"appId", id("HKLM", kU + "\\Nothing", "64")}})["value"],
            "Este programa não está mais registrado. Atualize a lista.");
}

// Polls every 10 ms until the file exists. Existence is tested before the clock, so a file that is
// already there gives true whatever the bound.
bool appears_within(const fs::path& file, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(UninstallRoad, AnUninstallerNeitherReadsTheRequestsNorWritesIntoTheReplies) {
  // It removes its entry, asks on its standard output and reads its standard input; meanwhile
  // the next request arrives on the host's input.
  const fs::path answer = root_ / "answer";
  const std::string app = id("HKLM", kU + "\\Asks", "64");
  seed_document_["keys"]["HKLM\\" + kU + "\\Asks"] = {
      {"DisplayName", "Asks First"},
      {"UninstallString", "\"" + std::string(FAKE_UNINSTALLER_PATH) + "\" --remove \"" + app + "\" --ask \"" +
                              answer.string() + "\" --exit 0"}};
  write_seed();
  // The host's standard error goes to a file, so that what the uninstaller prints can be looked
  // for there after the run.
  const fs::path host_errors = root_ / "host-stderr.txt";
  // Replies are kept by request id because the third may arrive before the second. Lines that are
  // neither a reply nor an event are collected in foreign.
  std::map<int, Json> replies;
  std::vector<std::string> foreign;
  {
    // The inner block ends the host's lifetime before the answer and error files are read.
    Cli host({"ONDRA_EMULATED_REGISTRY=" + seed_.string(), "ONDRA_SYSTEM_FOLDER=" + (root_ / "system").string(),
              "LOCALAPPDATA=" + (root_ / "data").string()},
             host_errors.string());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Stores whatever reply it meets on the way, so waiting for 3 returns at once if it came in
    // while waiting for 2. It gives up without failing when no line arrives in time; the checks
    // after the block report that.
    auto read_until = [&](int id) {
      while (!replies.contains(id)) {
        const auto text = host.line(until);
        if (!text) return;
        // Parsing without exceptions turns text that is not JSON into a value that is no object,
        // so a stray line lands in foreign and does not abort the test.
        const Json parsed = Json::parse(*text, nullptr, false);
        if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_number_integer())
          replies[parsed["id"].get<int>()] = parsed;
        else if (!parsed.is_object() || !parsed.contains("event"))
          foreign.push_back(*text);
      }
    };
    host.send(1, "start_uninstall_session", {{"appId", app}});
    read_until(1);
    ASSERT_TRUE(replies.contains(1) && replies[1]["ok"].get<bool>()) << replies[1];
    host.send(2, "run_app_uninstaller", {{"sessionToken", replies[1]["value"]["token"]}});
    // The ".asked" file appears once the uninstaller has started asking, so request 3 is sent
    // while it runs and could be swallowed by it if it shared the host's input.
    ASSERT_TRUE(appears_within(fs::path(answer.string() + ".asked"), std::chrono::seconds(120)));
    host.send(3, "list_installed_apps", {{"forceRefresh", true}});
    read_until(2);
    read_until(3);
  }
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(foreign.empty()) << foreign.front();
  ASSERT_TRUE(replies.contains(2));
  ASSERT_TRUE(replies[2]["ok"].get<bool>()) << replies[2];
  EXPECT_EQ(replies[2]["value"]["exitCode"], 0);
  EXPECT_EQ(replies[2]["value"]["entryRemoved"], true);
  ASSERT_TRUE(replies.contains(3)) << "the request sent while the uninstaller ran was never answered";
  EXPECT_EQ(replies[3]["ok"], true);
  // Ten seeded programs and "Asks First" make eleven; its own removal brings the count back to
  // ten.
  EXPECT_EQ(replies[3]["value"]["totalCount"], 10);
  // It read the null device, and what it printed went to the host's standard error.
  EXPECT_EQ(*ondra::core::read_file(answer), "fim da entrada\n");
  const std::string errors = *ondra::core::read_file(host_errors);
  EXPECT_NE(errors.find("Deseja mesmo remover o programa? [s/N] "), std::string::npos) << errors;
  EXPECT_NE(errors.find("desinstalador: aguardando a resposta"), std::string::npos) << errors;
}

TEST_F(UninstallRoad, CapabilitiesAndRestorePointsAnswerThisMachinesReasons) {
  Cli host = cli();
  const Json capabilities = host.call("get_uninstall_capabilities")["value"];
  EXPECT_EQ(capabilities["restorePointSupported"], false);
  // The spaces around the description are trimmed before it is used, as the value below shows.
  const Json point = host.call("create_system_restore_point", {{"description", "  Antes  "}})["value"];
  EXPECT_EQ(point["created"], false);
  EXPECT_EQ(point["description"], "Antes");
  // Elevation is checked first: as root the answer gets as far as the missing System Restore,
  // while another user is stopped before that, so the texts depend on who runs the test.
  if (::geteuid() == 0) {
    EXPECT_EQ(capabilities["restorePointUnavailableReason"], "Esta edição do Windows não expõe o System Restore.");
    EXPECT_EQ(point["unavailableReason"], "O System Restore não está disponível nesta edição do Windows.");
  } else {
    EXPECT_EQ(capabilities["elevated"], false);
    EXPECT_EQ(point["sequenceNumber"], 0);
  }
}

}  // namespace
