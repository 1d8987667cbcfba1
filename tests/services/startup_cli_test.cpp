// The start-up commands as the page calls them, through the headless host, with the fake
// reg.exe and wevtutil.exe where the program looks for them and without them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "fake_tools.hpp"

namespace ondra::services {
namespace {

using core::Json;
using testing::FakeTools;
using testing::request;
using testing::run_host;

// One host run answers all seven requests in order, and each reply is looked up by its request id.
// The order matters: the switch and the registration come before the second list, so that list has
// to show both changes, and the overview comes after it.
TEST(StartupCli, ListsSwitchesAndRegistersTheProgram) {
  FakeTools tools;
  auto run = run_host(
      tools,
      {request(1, "list_startup_items"),
       request(2, "set_startup_item_enabled", {{"name", "OneDrive"}, {"origin", "HKCU\\Run"}, {"enabled", false}}),
       request(3, "set_startup_registration", {{"enabled", true}}), request(4, "get_startup_registration"),
       request(5, "list_startup_items"), request(6, "get_system_overview"),
       request(7, "set_startup_item_enabled", {{"name", "Ondra"}, {"origin", "HKCU\\Run"}})});
  // An error reply carries a plain string in "value", so success is asserted before any field is
  // read; the streamed reply puts the refusal's text in the failure message.
  ASSERT_TRUE(run.replies[1]["ok"].get<bool>()) << run.replies[1];
  const Json& listed = run.replies[1]["value"];
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[0], Json::parse(R"({"name":"OneDrive",
      "command":"\"C:\\Users\\ana\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe\" /background",
      "origin":"HKCU\\Run","enabled":true,"canChange":true,"unavailableReason":null,"impact":"Alto impacto",
      "startupTimeMs":2300,"icon":null})"));
  // Entries of HKCU come before those of HKLM, three of each here, so the last index has to be a
  // machine-wide one.
  EXPECT_EQ(listed[5]["origin"], "HKLM\\Run");

  ASSERT_TRUE(run.replies[2]["ok"].get<bool>()) << run.replies[2];
  EXPECT_EQ(run.replies[2]["value"]["enabled"], false);
  EXPECT_EQ(run.replies[2]["value"]["startupTimeMs"], 2300);
  std::string written;
  // Index 0 is the tool's name, followed by add, the key, /v, the name, /t, the type, /d, the data
  // and /f. That makes ten items, with the name at 4 and the hex data at 8. The name check leaves
  // out the writes made for "Ondra".
  for (const auto& args : tools.runs())
    if (args.size() == 10 && args[1] == "add" && args[4] == "OneDrive") written = args[8];
  // The value is 12 bytes, hence 24 hex digits: a four-byte state, 3 for off, then an eight-byte
  // time stamp. The stamp comes from the running clock, so only the state is compared.
  ASSERT_EQ(written.size(), 24u);
  EXPECT_TRUE(written.starts_with("03000000")) << written;

  const std::string exe = std::filesystem::canonical(ONDRA_CLI_PATH).string();
  ASSERT_TRUE(run.replies[3]["ok"].get<bool>()) << run.replies[3];
  EXPECT_EQ(run.replies[3]["value"]["enabled"], true);
  const Json& registration = run.replies[4]["value"];
  EXPECT_EQ(registration["enabled"], true);
  // The command is the text of the reg.exe query, key line included, without the blank lines
  // around it.
  EXPECT_EQ(registration["command"],
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\r\n    Ondra    REG_SZ    \"" + exe +
                "\" --minimized-to-tray");

  // The own entry is listed among the others and cannot be switched here.
  const Json& relisted = run.replies[5]["value"];
  ASSERT_EQ(relisted.size(), 7u);
  EXPECT_EQ(relisted[0]["enabled"], false);
  // The new entry follows the three HKCU entries already there, which puts it at index 3, ahead of
  // the HKLM ones.
  EXPECT_EQ(relisted[3]["name"], "Ondra");
  EXPECT_EQ(relisted[3]["canChange"], false);
  EXPECT_EQ(relisted[3]["unavailableReason"], "O autostart do Ondra é gerenciado pela Visão geral");
  // The overview gives the last recorded count without waiting for tools, so the 7 depends on
  // request 5 having collected the list first.
  EXPECT_EQ(run.replies[6]["value"]["startupItemCount"], 7);

  // This request also names the locked own entry, yet the reply is about the missing key:
  // arguments are checked before the entry is looked at.
  EXPECT_EQ(run.replies[7]["ok"], false);
  EXPECT_EQ(run.replies[7]["value"],
            "invalid args `enabled` for command `set_startup_item_enabled`: command "
            "set_startup_item_enabled missing required key enabled");
}

// Names outside the console's code page (437 here), switched through the host: each write
// names exactly the entry asked for, and a name the pipe would have shown is refused.
TEST(StartupCli, SwitchesNamesOutsideTheCodePageUnderTheirOwnNamesOnly) {
  FakeTools tools;
  const auto seed = tools.root() / "seed";
  std::filesystem::create_directories(seed);
  // Each seed line is name, type and data split by tabs; the third has an empty name and stands
  // for the key's default value. The temporary stream closes at the end of the statement, so the
  // file is complete before the host starts.
  std::ofstream(seed / "HKCU_Software_Microsoft_Windows_CurrentVersion_Run", std::ios::binary)
      << "微信\tREG_SZ\tC:\\WeChat\\WeChat.exe\nJoão\tREG_SZ\tC:\\Users\\João\\app.exe\n\tREG_SZ\tC:\\default.exe\n";
  tools.set("FAKE_REG_SEED", seed.string());
  tools.set("FAKE_REG_CODE_PAGE", "437");
  const auto set = [](int id, const std::string& name) {
    return request(id, "set_startup_item_enabled", {{"name", name}, {"origin", "HKCU\\Run"}, {"enabled", false}});
  };
  auto run = run_host(tools, {request(1, "list_startup_items"), set(2, "微信"), set(3, "João"), set(4, "Joao"),
                              set(5, "(Padrão)"), request(6, "list_startup_items")});
  const Json& listed = run.replies[1]["value"];
  // Three values are seeded but two listed, because the default value is no named entry.
  ASSERT_EQ(listed.size(), 2u) << run.replies[1];
  EXPECT_EQ(listed[0]["name"], "微信");
  EXPECT_EQ(listed[1]["name"], "João");
  for (const int id : {2, 3}) {
    ASSERT_TRUE(run.replies[id]["ok"].get<bool>()) << run.replies[id];
    EXPECT_EQ(run.replies[id]["value"]["enabled"], false);
  }
  EXPECT_EQ(run.replies[4]["value"], "A entrada \"Joao\" não existe em HKCU\\Run; nada foi alterado.");
  EXPECT_EQ(run.replies[5]["value"], "A entrada \"(Padrão)\" não existe em HKCU\\Run; nada foi alterado.");
  std::vector<std::string> written;
  for (const auto& args : tools.runs())
    if (args.size() > 4 && args[1] == "add") written.push_back(args[4]);
  // Comparing the whole vector also proves that the two refused requests wrote nothing.
  EXPECT_EQ(written, (std::vector<std::string>{"微信", "João"}));
  for (const auto& item : run.replies[6]["value"]) EXPECT_EQ(item["enabled"], false) << item;
}

TEST(StartupCli, ReadsTheEventsAsTheRealToolPrintsThem) {
  FakeTools tools;
  // Each event on one line, in the console's code page 850.
  tools.set("FAKE_WEVTUTIL_OUT", testing::fixture("boot-events-one-line.xml"));
  auto run = run_host(tools, {request(1, "list_startup_items")});
  const Json& listed = run.replies[1]["value"];
  ASSERT_EQ(listed.size(), 6u) << run.replies[1];
  EXPECT_EQ(listed[0]["name"], "OneDrive");
  EXPECT_EQ(listed[0]["impact"], "Alto impacto");
  EXPECT_EQ(listed[0]["startupTimeMs"], 2300);
  // From 300 to 999 ms the impact is medium and from 1000 ms it is high, so this entry's 999 ms
  // falls just short of the 2300 ms entry's rating.
  EXPECT_EQ(listed[1]["impact"], "Médio impacto");
}

TEST(StartupCli, AHungRegExeLeavesTheOverviewCountAndTheListSaysWhy) {
  FakeTools tools;
  tools.set("FAKE_REG_HANG", "1");
  // The overview does not wait for the tools: it answers the count it has (none yet). The list
  // that could not be read is no empty list.
  auto run = run_host(tools, {request(1, "get_system_overview"), request(2, "list_startup_items")});
  ASSERT_TRUE(run.replies[1]["ok"].get<bool>()) << run.replies[1];
  EXPECT_EQ(run.replies[1]["value"]["startupItemCount"], 0);
  EXPECT_EQ(run.replies[2]["ok"], false);
  const std::string reason = run.replies[2]["value"];
  // The prefix stops at "HK", which both hives share, so the check holds whichever key's export is
  // reported.
  EXPECT_TRUE(reason.starts_with("O reg.exe não exportou HK") && reason.ends_with(" a tempo")) << reason;
}

TEST(StartupCli, WithoutTheWindowsToolsTheListAndChangesSayWhy) {
  FakeTools absent(false);
  auto run = run_host(absent, {request(1, "list_startup_items"), request(2, "get_startup_registration"),
                               request(3, "set_startup_registration", {{"enabled", true}}),
                               request(4, "set_startup_item_enabled",
                                       {{"name", "OneDrive"}, {"origin", "HKCU\\Run"}, {"enabled", false}}),
                               request(5, "get_system_overview")});
  EXPECT_EQ(run.replies[1]["ok"], false);
  EXPECT_TRUE(run.replies[1]["value"].get<std::string>().starts_with("Não foi possível executar o reg.exe: "))
      << run.replies[1];
  // Unlike the list, the registration query reports no error when reg.exe cannot run: it answers
  // as if there were no entry.
  EXPECT_EQ(run.replies[2]["value"], Json::parse(R"({"enabled":false,"command":null})"));
  EXPECT_EQ(run.replies[3]["ok"], false);
  EXPECT_TRUE(run.replies[3]["value"].get<std::string>().starts_with("Não foi possível registrar a inicialização: "));
  EXPECT_TRUE(run.replies[4]["value"].get<std::string>().starts_with("Não foi possível alterar a inicialização: "));
  // A list that failed records no count, so the overview still answers its initial 0.
  EXPECT_EQ(run.replies[5]["value"]["startupItemCount"], 0);
}

}  // namespace
}  // namespace ondra::services
