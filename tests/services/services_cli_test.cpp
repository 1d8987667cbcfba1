// The services and updates commands as the page calls them, through the headless host, with
// the fake Windows tools where the program looks for them and without them.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "fake_tools.hpp"

namespace ondra::services {
namespace {

using core::Json;
using testing::FakeTools;
using testing::request;
using testing::run_host;

TEST(ServicesCli, ListsStopsAndSeesTheRowChange) {
  FakeTools tools;
  auto run = run_host(tools, {request(1, "list_windows_services"),
                              request(2, "set_windows_service_state", {{"name", "Spooler"}, {"action", "stop"}}),
                              request(3, "list_windows_services", {{"forceRefresh", false}})});
  const Json& listed = run.replies[1]["value"];
  ASSERT_TRUE(run.replies[1]["ok"].get<bool>()) << run.replies[1];
  EXPECT_EQ(listed["totalCount"], 14);
  EXPECT_EQ(listed["runningCount"], 8);
  EXPECT_EQ(listed["services"][0]["name"], "AdobeUpdateService");
  EXPECT_EQ(listed["services"][0]["state"], "Em execução");
  EXPECT_EQ(listed["unavailableReason"], nullptr);

  ASSERT_TRUE(run.replies[2]["ok"].get<bool>()) << run.replies[2];
  const Json& after = run.replies[2]["value"];
  EXPECT_EQ(after["runningCount"], 7);
  for (const Json& service : after["services"])
    if (service["name"] == "Spooler") {
      EXPECT_EQ(service["state"], "Parado");
    }
  EXPECT_EQ(run.replies[3]["value"]["collectedAtUnixMs"], after["collectedAtUnixMs"]);

  const auto runs = tools.runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1], (std::vector<std::string>{"sc.exe", "stop", "Spooler"}));
}

TEST(ServicesCli, ListsUpgradesAndStreamsAnUpgrade) {
  FakeTools tools;
  auto run = run_host(tools, {request(1, "list_pending_updates", {{"forceRefresh", true}}),
                              request(2, "upgrade_winget_package", {{"id", "Mozilla.Firefox.pt-BR"}}),
                              request(3, "upgrade_winget_package", {{"id", "Evil'Id"}})});
  const Json& report = run.replies[1]["value"];
  EXPECT_EQ(report["totalCount"], 30);
  EXPECT_EQ(report["updates"][0],
            Json::parse(R"j({"id":"Mozilla.Firefox.pt-BR","name":"Mozilla Firefox (pt-BR)","currentVersion":"128.0",)j"
                        R"j("availableVersion":"129.0.1","source":"winget"})j"));

  ASSERT_TRUE(run.replies[2]["ok"].get<bool>()) << run.replies[2];
  EXPECT_TRUE(run.replies[2]["value"].get<std::string>().ends_with("Instalado com êxito\n"));
  std::vector<std::string> phases;
  for (const Json& event : run.events) {
    EXPECT_EQ(event["event"], "winget-upgrade-progress");
    EXPECT_EQ(event["payload"]["id"], "Mozilla.Firefox.pt-BR");
    phases.push_back(event["payload"]["phase"]);
  }
  ASSERT_EQ(phases.size(), 10u);
  EXPECT_EQ(phases.front(), "started");
  EXPECT_EQ(phases.back(), "finished");
  EXPECT_EQ(run.events[1]["payload"]["line"],
            "Encontrado Mozilla Firefox (pt-BR) [Mozilla.Firefox.pt-BR] Versão 129.0.1");

  EXPECT_EQ(
      run.replies[3],
      Json::parse(R"({"id":3,"ok":false,"value":"O identificador do pacote contém aspas, que não são permitidas"})"));
  EXPECT_EQ(tools.runs().size(), 2u);  // the list and one upgrade
}

TEST(ServicesCli, WithoutTheWindowsToolsEveryCommandAnswersWhyNot) {
  FakeTools absent(false);
  auto run =
      run_host(absent, {request(1, "list_windows_services"),
                        request(2, "set_windows_service_state", {{"name", "Spooler"}, {"action", "start"}}),
                        request(3, "list_pending_updates"), request(4, "upgrade_winget_package", {{"id", "A.b"}}),
                        request(5, "upgrade_all_winget_packages")});
  const std::string services_reason = run.replies[1]["value"]["unavailableReason"];
  EXPECT_TRUE(services_reason.starts_with("Não foi possível iniciar o PowerShell: ")) << services_reason;
  EXPECT_TRUE(run.replies[2]["value"].get<std::string>().starts_with("Não foi possível executar o sc.exe: "));
  const char* not_found = "Gerenciador de Pacotes do Windows (winget) não encontrado neste sistema";
  EXPECT_EQ(run.replies[3]["value"]["unavailableReason"], not_found);
  EXPECT_EQ(run.replies[4]["value"], not_found);
  EXPECT_EQ(run.replies[5]["value"], not_found);
  EXPECT_FALSE(run.replies[5]["ok"].get<bool>());
  EXPECT_TRUE(run.events.empty());
}

}  // namespace
}  // namespace ondra::services
