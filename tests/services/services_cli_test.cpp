// The services and updates commands as the page calls them, through the headless host, with
// the fake Windows tools where the program looks for them and without them.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "core/json.hpp"
#include "fake_tools.hpp"
#include "services/app_updates.hpp"

namespace ondra::services {
namespace {

using core::Json;
using testing::FakeTools;
using testing::request;
using testing::run_host;

// The requests share one host run, and a reply is looked up by the id its request carried. The
// first list fills the cache, the stop replaces it with its own collection, and the third request,
// not forced, has to be served from that.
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
  // A null reason is what marks a list as whole. The failure tests further down expect a text here
  // instead.
  EXPECT_EQ(listed["unavailableReason"], nullptr);

  ASSERT_TRUE(run.replies[2]["ok"].get<bool>()) << run.replies[2];
  const Json& after = run.replies[2]["value"];
  // One less than the 8 running before, so the stop answers with a list read after the action, not
  // with the one already in the cache.
  EXPECT_EQ(after["runningCount"], 7);
  for (const Json& service : after["services"])
    if (service["name"] == "Spooler") {
      EXPECT_EQ(service["state"], "Parado");
    }
  // The same collection time as the stop's answer means that the third request got that very
  // collection. A new reading would carry its own time.
  EXPECT_EQ(run.replies[3]["value"]["collectedAtUnixMs"], after["collectedAtUnixMs"]);

  const auto runs = tools.runs();
  // The first list, sc.exe and the list the stop reads for its answer make three runs. A fourth
  // would mean that the last request missed the cache.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1], (std::vector<std::string>{"sc.exe", "stop", "Spooler"}));
}

// Three requests in one run: a list, an upgrade that streams its progress as events, and an id
// with a quote that has to be refused before winget starts.
TEST(ServicesCli, ListsUpgradesAndStreamsAnUpgrade) {
  FakeTools tools;
  auto run = run_host(tools, {request(1, "list_pending_updates", {{"forceRefresh", true}}),
                              request(2, "upgrade_winget_package", {{"id", "Mozilla.Firefox.pt-BR"}}),
                              request(3, "upgrade_winget_package", {{"id", "Evil'Id"}})});
  const Json& report = run.replies[1]["value"];
  EXPECT_EQ(report["totalCount"], 31);
  // The entry is compared as a whole object, so a field added, renamed or left out fails here, not
  // only a wrong value.
  EXPECT_EQ(
      report["updates"][0],
      Json::parse(R"j({"id":"Mozilla.Firefox.pt-BR","name":"Mozilla Firefox (pt-BR)","currentVersion":"128.0",)j"
                  R"j("availableVersion":"129.0.1","source":"winget","canUpgrade":true,"unavailableReason":null})j"));

  ASSERT_TRUE(run.replies[2]["ok"].get<bool>()) << run.replies[2];
  EXPECT_TRUE(run.replies[2]["value"].get<std::string>().ends_with("Instalado com êxito\n"));
  // The phases are gathered in the order the events came. Since the loop checks the id of the
  // first upgrade on the way, an event from the refused one would fail the test as well.
  std::vector<std::string> phases;
  for (const Json& event : run.events) {
    EXPECT_EQ(event["event"], "winget-upgrade-progress");
    EXPECT_EQ(event["payload"]["id"], "Mozilla.Firefox.pt-BR");
    phases.push_back(event["payload"]["phase"]);
  }
  // One "started", eight events between and one "finished". This is an ASSERT because front() and
  // back() on an empty vector are undefined.
  ASSERT_EQ(phases.size(), 10u);
  EXPECT_EQ(phases.front(), "started");
  EXPECT_EQ(phases.back(), "finished");
  // Event 0 is "started", so index 1 is the first line of winget's output, passed on with its
  // accents intact.
  EXPECT_EQ(run.events[1]["payload"]["line"],
            "Encontrado Mozilla Firefox (pt-BR) [Mozilla.Firefox.pt-BR] Versão 129.0.1");

  // A refused command answers with ok false and the message itself as the value, not with an
  // object that holds a reason.
  EXPECT_EQ(
      run.replies[3],
      Json::parse(R"({"id":3,"ok":false,"value":"O identificador do pacote contém aspas, que não são permitidas"})"));
  EXPECT_EQ(tools.runs().size(), 2u);  // the list and one upgrade
}

// The list and the upgrade print different recorded outputs, set through two variables. The test
// follows names in wide characters, a store id and progress lines from winget's text to the page.
TEST(ServicesCli, ReadsWingetAsTheRealToolPrints) {
  FakeTools tools;
  tools.set("FAKE_WINGET_OUT", testing::fixture("winget-list-real.txt"));
  tools.set("FAKE_WINGET_UPGRADE_OUT", testing::fixture("winget-upgrade-real.txt"));
  auto run = run_host(tools, {request(1, "list_pending_updates", {{"forceRefresh", true}}),
                              request(2, "upgrade_winget_package", {{"id", "--help"}}),
                              request(3, "upgrade_winget_package", {{"id", "9NKSQGP7F2NH"}})});
  const Json& report = run.replies[1]["value"];
  EXPECT_EQ(report["totalCount"], 6);
  EXPECT_EQ(report["unavailableReason"], nullptr);
  // Chinese characters take two console columns apiece, so the row has fewer characters than
  // columns. The version beside the name shows that the row was still split at the right places.
  EXPECT_EQ(report["updates"][1]["name"], "微信");
  EXPECT_EQ(report["updates"][1]["currentVersion"], "3.9.10.19");
  EXPECT_EQ(report["updates"][3],
            Json::parse(
                R"j({"id":"9NKSQGP7F2NH","name":"WhatsApp Desktop","currentVersion":"2.2425.6.0",)j"
                R"j("availableVersion":"2.2429.7.0","source":"msstore","canUpgrade":true,"unavailableReason":null})j"));

  // An id that winget would read as an option is refused with the same text as one with a quote.
  // The two runs counted at the end show that winget was not started for it.
  EXPECT_EQ(run.replies[2]["value"], "O identificador do pacote contém aspas, que não são permitidas");
  ASSERT_TRUE(run.replies[3]["ok"].get<bool>()) << run.replies[3];
  std::vector<std::string> lines;
  // Only the "log" phase carries the output lines looked at here; "started" and "finished" would
  // shift the indexes used below.
  for (const Json& event : run.events)
    if (event["payload"]["phase"] == "log") lines.push_back(event["payload"]["line"]);
  ASSERT_EQ(lines.size(), 10u);
  // Only the end of a progress line is compared, which leaves the drawing of the bar before the
  // amounts open. The whole line is printed if the check fails.
  EXPECT_TRUE(lines[4].ends_with("  0 B / 61.2 MB")) << lines[4];
  EXPECT_TRUE(lines[5].ends_with("  30.6 MB / 61.2 MB")) << lines[5];
  EXPECT_EQ(lines.back(), "Instalado com êxito");
  const auto runs = tools.runs();
  ASSERT_EQ(runs.size(), 2u);  // the list and one upgrade
  // In a recorded run, position 0 is the program, 1 its command and 3 the package id.
  EXPECT_EQ(runs[1][3], "9NKSQGP7F2NH");
}

// Two upgrades of one package overlap. The delay keeps the first at work, and the set {1} lets the
// second request go out without waiting for the reply to the first.
TEST(ServicesCli, AnUpgradeAlreadyRunningIsNotStartedAgain) {
  FakeTools tools;
  tools.set("FAKE_WINGET_UPGRADE_OUT", tools.write("slow.txt", "um\ndois\ntrês\n"));
  tools.set("FAKE_WINGET_DELAY", "1");
  auto run = run_host(tools,
                      {request(1, "upgrade_winget_package", {{"id", "Mozilla.Firefox.pt-BR"}}),
                       request(2, "upgrade_winget_package", {{"id", "Mozilla.Firefox.pt-BR"}})},
                      {1});
  // Whichever of the two reached the back end first runs; the other is refused.
  const bool first_ran = run.replies[1]["ok"].get<bool>();
  // If request 1 ran, the refused reply is 2, and the other way round. The checks below follow
  // that choice, so the test does not depend on which thread came first.
  const Json& refused = run.replies[first_ran ? 2 : 1];
  EXPECT_EQ(refused, Json::parse(R"({"id":)" + std::to_string(first_ran ? 2 : 1) +
                                 R"(,"ok":false,"value":"Esse pacote já está sendo atualizado."})"));
  EXPECT_TRUE(run.replies[first_ran ? 1 : 2]["ok"].get<bool>());
  // The refusal has to come before the program is started: two recorded runs would mean that both
  // upgrades reached winget.
  EXPECT_EQ(tools.runs().size(), 1u);
}

// FakeTools(false) leaves the programs out, so starting them fails. The two lists still answer
// with a report that holds an unavailableReason, while the commands that act answer with the bare
// message as their value.
TEST(ServicesCli, WithoutTheWindowsToolsEveryCommandAnswersWhyNot) {
  FakeTools absent(false);
  auto run =
      run_host(absent, {request(1, "list_windows_services"),
                        request(2, "set_windows_service_state", {{"name", "Spooler"}, {"action", "start"}}),
                        request(3, "list_pending_updates"), request(4, "upgrade_winget_package", {{"id", "A.b"}}),
                        request(5, "upgrade_all_winget_packages")});
  const std::string services_reason = run.replies[1]["value"]["unavailableReason"];
  // Only the beginning is fixed. What follows the colon tells why the start failed, and the test
  // prints it if the check fails.
  EXPECT_TRUE(services_reason.starts_with("Não foi possível iniciar o PowerShell: ")) << services_reason;
  EXPECT_TRUE(run.replies[2]["value"].get<std::string>().starts_with("Não foi possível executar o sc.exe: "));
  const char* not_found = "Gerenciador de Pacotes do Windows (winget) não encontrado neste sistema";
  EXPECT_EQ(run.replies[3]["value"]["unavailableReason"], not_found);
  EXPECT_EQ(run.replies[4]["value"], not_found);
  EXPECT_EQ(run.replies[5]["value"], not_found);
  EXPECT_FALSE(run.replies[5]["ok"].get<bool>());
  // An upgrade that could not start must not announce itself: a "started" event without its
  // "finished" would already fail here.
  EXPECT_TRUE(run.events.empty());
}

// sc.exe answers the stop at STOP_PENDING; the service stops two listings later. The answer
// and every later list show it stopped, never running.
TEST(ServicesCli, AStopAnsweredAtStopPendingIsAnsweredStopped) {
  FakeTools tools;
  tools.set("FAKE_SC_PENDING", "2");
  auto run = run_host(tools, {request(1, "list_windows_services", {{"forceRefresh", false}}),
                              request(2, "set_windows_service_state", {{"name", "Spooler"}, {"action", "stop"}}),
                              request(3, "list_windows_services", {{"forceRefresh", false}})});
  // Gives the state of Spooler in the reply with that id. A list without the service gives
  // "(ausente)", so the comparison fails with a readable text.
  auto state = [&](int id) {
    for (const Json& service : run.replies[id]["value"]["services"])
      if (service["name"] == "Spooler") return service["state"].get<std::string>();
    return std::string("(ausente)");
  };
  EXPECT_EQ(state(1), "Em execução");
  ASSERT_TRUE(run.replies[2]["ok"].get<bool>()) << run.replies[2];
  EXPECT_EQ(state(2), "Parado");
  EXPECT_EQ(state(3), "Parado");
  // The comparison adds 1 for a PowerShell run and 0 for another program, so the run of sc.exe is
  // left out of the count.
  std::size_t listings = 0;
  for (const auto& args : tools.runs()) listings += args[0] == "powershell.exe";
  EXPECT_EQ(listings, 4u);  // the first list, then three after the stop: two at STOP_PENDING
}

// Many lists of upgrades at once against a slow winget: one run of it, one report for all,
// and a quick command sent among them is answered.
TEST(ServicesCli, ConcurrentListsOfUpgradesRunWingetOnce) {
  FakeTools tools;
  // The delay holds the first winget open while the other requests arrive. Without it the later
  // lists could be answered from the cache, and the joining of requests would go untested.
  tools.set("FAKE_WINGET_LIST_DELAY", "2");
  constexpr int kLists = 200;
  std::vector<Json> requests;
  // Ids 1 to 200 go out without waiting for their replies. Ids 201 and 202 stay out of the set and
  // are awaited.
  std::set<int> not_awaited;
  for (int id = 1; id <= kLists; ++id) {
    requests.push_back(request(id, "list_pending_updates", {{"forceRefresh", false}}));
    not_awaited.insert(id);
  }
  requests.push_back(request(kLists + 1, "get_debug_mode"));
  requests.push_back(request(kLists + 2, "list_pending_updates", {{"forceRefresh", false}}));
  auto run = run_host(tools, requests, not_awaited);
  // There are 202 replies for the ids 1 to 202, so they are keyed by id, not counted from position
  // 0. The count comes first, since looking up a missing id would otherwise hide a lost reply.
  ASSERT_EQ(run.replies.size(), static_cast<std::size_t>(kLists + 2));
  EXPECT_TRUE(run.replies[kLists + 1]["ok"].get<bool>());
  // The collection time of the first reply is the measure for the others: equal times mean one
  // shared report, not equal reports read one by one.
  const Json collected = run.replies[1]["value"]["collectedAtUnixMs"];
  for (int id = 1; id <= kLists + 2; ++id) {
    // Id 201 is the quick command, whose reply holds no list.
    if (id == kLists + 1) continue;
    EXPECT_EQ(run.replies[id]["value"]["totalCount"], 31) << id;
    EXPECT_EQ(run.replies[id]["value"]["collectedAtUnixMs"], collected) << id;
  }
  EXPECT_EQ(tools.runs().size(), 1u);
}

// A Brazilian Windows with nothing to upgrade: winget's Portuguese text with exit code 0 is the
// empty list, not an alert.
TEST(ServicesCli, NothingToUpgradeOnABrazilianWindowsIsTheEmptyList) {
  FakeTools tools;
  tools.set("FAKE_WINGET_OUT", testing::fixture("winget-languages/none-pt-BR.txt"));
  auto run = run_host(tools, {request(1, "list_pending_updates", {{"forceRefresh", true}})});
  // The page gets an empty array here, not null, and the null reason below tells this answer apart
  // from a list that could not be read.
  EXPECT_EQ(run.replies[1]["value"]["updates"], Json::array());
  EXPECT_EQ(run.replies[1]["value"]["totalCount"], 0);
  EXPECT_EQ(run.replies[1]["value"]["unavailableReason"], nullptr);
}

// A failing winget, and a failing PowerShell, as the real tools print them, reach the page as
// their reason, beside the rows read or without any; never as an empty or a whole list.
TEST(ServicesCli, FailuresReachThePageAsTheirReasonNeverAsAnEmptyList) {
  // out and err are the bytes the tool prints, exit is the text put into the environment variable,
  // and rows is how many entries should be read. A reason of nullopt stands for a JSON null.
  struct Case {
    const char* what;
    std::string out;
    std::string err;
    std::string exit;
    std::size_t rows;
    std::optional<std::string> reason;
  };
  // Rows are laid out under this header: the columns start at characters 0, 20, 36, 44 and 56, and
  // the rows below keep to them. In bytes the last two start later, because "ã" and "í" take two
  // bytes in UTF-8.
  const std::string header =
      "Nome                ID              Versão  Disponível  Origem\r\n"
      "--------------------------------------------------------------\r\n";
  const std::string firefox = "Mozilla Firefox     Mozilla.Firefox 128.0   129.0       winget\r\n";
  // Without rows, the printed text becomes the reason even with exit code 0. In the second case
  // the spinner frames end in "\r", so only what follows the last one, "Failed when searching
  // source: winget", is kept. With rows and code 1, the row stays and the reason gives the code.
  const Case updates[] = {
      {"a short line and a failing code", "Falha ao pesquisar a fonte: winget\r\n", "", "1", 0,
       "O winget não retornou uma lista legível: Falha ao pesquisar a fonte: winget"},
      {"a short line with success", "   - \r   \\ \rFailed when searching source: winget\r\n", "", "0", 0,
       "O winget não retornou uma lista legível: Failed when searching source: winget"},
      {"the source code with success", "0x8a15000f : Data required by the source is missing\r\n", "", "0", 0,
       "O winget não retornou uma lista legível: 0x8a15000f : Data required by the source is missing"},
      {"the error stream", "", "Falha na conexão com a origem\r\n", "0", 0,
       "O winget não retornou uma lista legível: Falha na conexão com a origem"},
      {"rows and a failing code", header + firefox, "", "1", 1,
       "A lista do winget pode estar incompleta: o winget terminou com o código 1"},
      {"a company's source", header + "Contoso App         Contoso.App     3.1     3.2         contoso\r\n", "", "0", 1,
       std::nullopt},
      {"escape sequences before the header", "\x1b[2K\x1b[0G   - \x1b[2K\x1b[0G" + header + firefox, "", "0", 1,
       std::nullopt},
      {"a real empty answer", "No installed package found matching input criteria.\r\n", "", "0", 0, std::nullopt},
  };
  for (const auto& c : updates) {
    SCOPED_TRACE(c.what);
    FakeTools tools;
    tools.set("FAKE_WINGET_OUT", tools.write("out.txt", c.out));
    if (!c.err.empty()) tools.set("FAKE_WINGET_ERR", tools.write("err.txt", c.err));
    tools.set("FAKE_WINGET_EXIT", c.exit);
    auto run = run_host(tools, {request(1, "list_pending_updates", {{"forceRefresh", true}})});
    const Json& report = run.replies[1]["value"];
    EXPECT_EQ(report["updates"].size(), c.rows) << report;
    // The optional is turned into a JSON string or null before comparing, so an empty text would
    // not pass for a missing reason.
    EXPECT_EQ(report["unavailableReason"], c.reason ? Json(*c.reason) : Json(nullptr)) << report;
  }

  // CLIXML writes a carriage return and a line feed as _x000D_ and _x000A_. The expected reason
  // ends at "negado.", so the markup, the escapes and the space before them have to go.
  const std::string clixml =
      "#< CLIXML\r\n<Objs Version=\"1.1.0.1\" xmlns=\"http://schemas.microsoft.com/powershell/2004/04\">"
      "<S S=\"Error\">Get-CimInstance : Acesso negado. _x000D__x000A_</S></Objs>";
  const std::string line = "Spooler|Spooler de Impressão|Running|Auto|31204|LocalSystem||C:\\spoolsv.exe\r\n";
  // The same error gives two texts: with one row read the list is called incomplete, and with none
  // the whole reading is called a failure.
  const Case services[] = {
      {"stopped at an error", line, clixml, "1", 1,
       "A lista de serviços está incompleta: Get-CimInstance : Acesso negado."},
      {"nothing read", "", clixml, "1", 0, "Falha ao ler os serviços do Windows: Get-CimInstance : Acesso negado."},
      {"whole", line, "", "0", 1, std::nullopt},
  };
  for (const auto& c : services) {
    SCOPED_TRACE(c.what);
    FakeTools tools;
    tools.set("FAKE_POWERSHELL_OUT", tools.write("out.txt", c.out));
    tools.set("FAKE_POWERSHELL_ERR", tools.write("err.txt", c.err));
    tools.set("FAKE_POWERSHELL_EXIT", c.exit);
    auto run = run_host(tools, {request(1, "list_windows_services", {{"forceRefresh", true}})});
    const Json& summary = run.replies[1]["value"];
    EXPECT_EQ(summary["services"].size(), c.rows) << summary;
    EXPECT_EQ(summary["unavailableReason"], c.reason ? Json(*c.reason) : Json(nullptr)) << summary;
  }
}

// Ids cut with "…": one is read in full by a second query and upgraded under its own id; the
// others are shown without an upgrade, and an upgrade asked for under a cut id starts nothing.
TEST(ServicesCli, ACutIdIsReadInFullOrNeverUpgraded) {
  FakeTools tools;
  // The list holds the shortened ids, and the second variable gives the output of the query that
  // looks one of them up in full.
  tools.set("FAKE_WINGET_OUT", testing::fixture("winget-languages/list-pt-BR-cut-ids.txt"));
  tools.set("FAKE_WINGET_ID_OUT", testing::fixture("winget-languages/query-BuildT.txt"));
  auto run =
      run_host(tools, {request(1, "list_pending_updates", {{"forceRefresh", true}}),
                       request(2, "upgrade_winget_package", {{"id", "Microsoft.DotNet.DesktopRuntim…"}}),
                       request(3, "upgrade_winget_package", {{"id", "Microsoft.VisualStudio.2022.BuildTools"}})});
  const Json& updates = run.replies[1]["value"]["updates"];
  ASSERT_EQ(updates.size(), 4u) << run.replies[1];
  EXPECT_EQ(updates[0]["id"], "Microsoft.VisualStudio.2022.BuildTools");
  EXPECT_EQ(updates[0]["canUpgrade"], true);
  // The entry stays in the list with the id as winget cut it. The reason shown beside it and the
  // text that refuses an upgrade are two separate constants.
  EXPECT_EQ(updates[2]["id"], "Microsoft.DotNet.DesktopRuntim…");
  EXPECT_EQ(updates[2]["canUpgrade"], false);
  EXPECT_EQ(updates[2]["unavailableReason"], std::string(kCutIdReason));
  EXPECT_EQ(run.replies[2]["ok"], false);
  EXPECT_EQ(run.replies[2]["value"], std::string(kCutIdRefused));
  ASSERT_TRUE(run.replies[3]["ok"].get<bool>()) << run.replies[3];
  std::vector<std::string> upgraded;
  // Listing and looking up an id run winget too, so only runs whose command is "upgrade" are
  // gathered. The full id must be the single one among them.
  for (const auto& args : tools.runs())
    if (args[1] == "upgrade") upgraded.push_back(args.at(3));
  EXPECT_EQ(upgraded, (std::vector<std::string>{"Microsoft.VisualStudio.2022.BuildTools"}));
}

// A package upgraded is not listed again from the list read before it.
TEST(ServicesCli, AnUpgradedPackageIsNotListedFromTheEarlierList) {
  FakeTools tools;
  // The last list is not forced, so the one read first, with 31 entries, could still be in the
  // cache when it is asked for.
  auto run = run_host(tools, {request(1, "list_pending_updates", {{"forceRefresh", false}}),
                              request(2, "upgrade_winget_package", {{"id", "Google.Chrome"}}),
                              request(3, "list_pending_updates", {{"forceRefresh", false}})});
  EXPECT_EQ(run.replies[1]["value"]["totalCount"], 31);
  ASSERT_TRUE(run.replies[2]["ok"].get<bool>()) << run.replies[2];
  // One entry less than the 31 before. The loop then makes sure that the missing one is the
  // upgraded package and not some other.
  EXPECT_EQ(run.replies[3]["value"]["totalCount"], 30);
  for (const Json& update : run.replies[3]["value"]["updates"]) EXPECT_NE(update["id"], "Google.Chrome");
}

}  // namespace
}  // namespace ondra::services
