#include "services/app_updates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/text.hpp"
#include "fake_tools.hpp"

namespace ondra::services {
namespace {

using namespace std::chrono_literals;
using testing::FakeTools;
using testing::fixture;

std::string read_fixture(const std::string& name) {
  std::ifstream in(fixture(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ParseWingetUpgradeTable, ReadsTheRecordedTableOfThirtyRows) {
  const auto rows = parse_winget_upgrade_table(read_fixture("winget-list.txt"));
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows[0].name, "Mozilla Firefox (pt-BR)");
  EXPECT_EQ(rows[0].id, "Mozilla.Firefox.pt-BR");
  EXPECT_EQ(rows[0].current_version, "128.0");
  EXPECT_EQ(rows[0].available_version, "129.0.1");
  EXPECT_EQ(rows[0].source, "winget");
  auto find = [&](std::string_view id) {
    for (const auto& row : rows)
      if (row.id == id) return row;
    return PendingUpdate{};
  };
  EXPECT_EQ(find("Valve.Steam").current_version, "");
  EXPECT_EQ(find("Valve.Steam").available_version, "2.10.91.91");
  // Positions count characters: the wide name is cut where the columns start.
  EXPECT_EQ(find("Nihongo.Editor").name, "日本語エディタ");
  EXPECT_EQ(find("Nihongo.Editor").current_version, "2.0");
  EXPECT_EQ(find("Acme.AcaoFacil").name, "Programa Ação Fácil");
  EXPECT_EQ(find("Microsoft.StoreExtra").source, "msstore");
  for (const char* skipped : {"9NKSQGP7F2NH", "Acme.NoSource", "AcmeNoDot"}) EXPECT_EQ(find(skipped).id, "") << skipped;
}

// A table with the columns at 0, 7, 12, 21 and 34, as winget pads them.
const std::string kHeader = "Nome   ID   Versão   Disponível   Origem\n";

std::string row(std::string name, std::string id, std::string current, std::string available, std::string source) {
  name.resize(7, ' ');
  id.resize(5, ' ');
  current.resize(9, ' ');
  available.resize(13, ' ');
  return name + id + current + available + source + "\n";
}

TEST(ParseWingetUpgradeTable, HeaderNeedsExactlyFiveColumnStarts) {
  const std::string text = "Nome do app   ID   Versão   Disponível   Origem\n" + kHeader +
                           "-----------------------------------------\n" + row("App", "A.b", "1", "2", "winget") +
                           row("App", "A b", "1", "2", "winget") + row("App", "Ab", "1", "2", "winget") +
                           row("App", "A.c", "", "2", "msstore") + row("App", "A.d", "1", "2", "outra") +
                           row("App", "A.e", "1", "2", "") + "App    A.f  1\n" + row("", "A.g", "1", "2", "winget") +
                           "  -- nota --\n" + "2 atualizações disponíveis.";
  const auto rows = parse_winget_upgrade_table(text);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "A.b");
  EXPECT_EQ(rows[0].name, "App");
  EXPECT_EQ(rows[0].source, "winget");
  EXPECT_EQ(rows[1].id, "A.c");
  EXPECT_EQ(rows[1].current_version, "");
  EXPECT_TRUE(parse_winget_upgrade_table("sem tabela alguma aqui nesta saída").empty());
}

TEST(WingetColumnStarts, CountsCharactersNotBytes) {
  EXPECT_EQ(winget_column_starts(U"Ação  B C"), (std::vector<std::size_t>{0, 6, 8}));
  EXPECT_EQ(winget_column_starts(U"  x\ty"), (std::vector<std::size_t>{2}));
}

core::ChildOutput finished(int code, std::string out, std::string err = {}) {
  core::ChildOutput run;
  run.exit_code = code;
  run.stdout_bytes = std::move(out);
  run.stderr_bytes = std::move(err);
  return run;
}

TEST(ReadWingetUpgrades, ReadableAndUnreadableAnswers) {
  struct Case {
    core::ChildOutput run;
    std::optional<std::string> reason;
  } cases[] = {
      {finished(0, "Nenhuma atualização disponível."), std::nullopt},
      {finished(0, "12 upgrades available."), std::nullopt},
      {finished(0, "algo\n3 pacotes com upgrade\nfim"), std::nullopt},
      {finished(0, "99999999999999999999 upgrades"), "O winget não retornou uma lista legível"},
      {finished(0, "Upgrades: none"), "O winget não retornou uma lista legível"},
      {finished(0, "", "  \n primeira linha \nsegunda\n"), "O winget não retornou uma lista legível: primeira linha"},
      // A failed run without rows is no empty list, even when its text names updates.
      {finished(1, "Falha ao buscar atualizações da origem.\n"),
       "O winget não retornou uma lista legível: Falha ao buscar atualizações da origem."},
      {finished(1, kHeader + "----\n" + row("App", "A.b", "1", "2", "winget")), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto report = read_winget_upgrades(c.run, 5);
    EXPECT_EQ(report.unavailable_reason, c.reason) << c.run.stdout_bytes;
    EXPECT_EQ(report.collected_at_unix_ms, 5u);
    EXPECT_EQ(report.total_count, report.updates.size());
  }
  core::ChildOutput killed;
  killed.timed_out = true;
  EXPECT_EQ(read_winget_upgrades(killed, 1).unavailable_reason,
            "O winget excedeu o tempo limite ao consultar as atualizações");
}

TEST(PendingUpdatesCache, FreshForThirtyMinutes) {
  pending_updates_cache_clear();
  const core::Instant t0 = core::monotonic_now();
  PendingUpdatesReport report;
  report.collected_at_unix_ms = 9;
  pending_updates_cache_put(report, t0);
  EXPECT_EQ(pending_updates_cache_get(t0 + 1799s)->collected_at_unix_ms, 9u);
  EXPECT_FALSE(pending_updates_cache_get(t0 + 1800s));
  pending_updates_cache_clear();
}

TEST(TruncateWithMarker, CountsCharacters) {
  EXPECT_EQ(truncate_with_marker(std::string(300, 'a'), 300), std::string(300, 'a'));
  EXPECT_EQ(truncate_with_marker(std::string(301, 'a'), 300), std::string(300, 'a') + "\n(saída truncada)");
  EXPECT_EQ(truncate_with_marker("ããã", 3), "ããã");
  EXPECT_EQ(truncate_with_marker("ãããã", 3), "ããã\n(saída truncada)");
}

TEST(ValidatePackageId, TrimsAndRefuses) {
  EXPECT_EQ(*validate_package_id("  Mozilla.Firefox \t"), "Mozilla.Firefox");
  EXPECT_TRUE(validate_package_id(std::string(199, 'a') + "ç").ok());
  EXPECT_EQ(validate_package_id(std::string(201, 'a')).error(), "O identificador do pacote excede 200 caracteres");
  EXPECT_EQ(validate_package_id("   ").error(), "O identificador do pacote está vazio");
  EXPECT_EQ(validate_package_id("Evil'Id").error(), "O identificador do pacote contém aspas, que não são permitidas");
  EXPECT_EQ(validate_package_id("Evil\"Id").error(), "O identificador do pacote contém aspas, que não são permitidas");
}

class WingetWithFakeTools : public ::testing::Test {
 protected:
  void SetUp() override { pending_updates_cache_clear(); }
  void TearDown() override { pending_updates_cache_clear(); }

  UpgradeProgressSink recorder() {
    return [this](const UpgradeProgress& p) { events.push_back(p.id + "|" + p.phase + "|" + p.line); };
  }

  FakeTools tools;
  std::vector<std::string> events;
};

TEST_F(WingetWithFakeTools, ListsWithItsArgumentsAndKeepsTheReport) {
  const auto report = list_pending_updates(false);
  EXPECT_EQ(report.unavailable_reason, std::nullopt);
  EXPECT_EQ(report.total_count, 30u);
  ASSERT_EQ(tools.runs().size(), 1u);
  EXPECT_EQ(tools.runs()[0], (std::vector<std::string>{"winget.exe", "list", "--upgrade-available",
                                                       "--accept-source-agreements", "--disable-interactivity"}));
  EXPECT_EQ(list_pending_updates(false).collected_at_unix_ms, report.collected_at_unix_ms);
  EXPECT_EQ(tools.runs().size(), 1u);
  list_pending_updates(true);
  EXPECT_EQ(tools.runs().size(), 2u);
}

TEST_F(WingetWithFakeTools, AHungListIsKilledAtItsDeadline) {
  tools.set("FAKE_WINGET_HANG", "1");
  EXPECT_EQ(list_winget_upgrades(300ms).unavailable_reason,
            "O winget excedeu o tempo limite ao consultar as atualizações");
}

TEST_F(WingetWithFakeTools, WingetIsFoundOnlyWhereWindowsInstallsIt) {
  std::filesystem::remove(tools.winget_path());
  EXPECT_EQ(list_pending_updates(true).unavailable_reason, std::string(kWingetNotFound));
  tools.unset("LOCALAPPDATA");
  EXPECT_FALSE(locate_winget());
  std::filesystem::create_directories(tools.root() / "pf" / "WindowsApps" / "winget.exe");  // a folder does not count
  tools.set("ProgramFiles", (tools.root() / "pf").string());
  EXPECT_FALSE(locate_winget());
  EXPECT_EQ(upgrade_all_winget_packages(recorder()).error(), std::string(kWingetNotFound));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(tools.runs().empty());
}

TEST_F(WingetWithFakeTools, UpgradeSendsEveryLineInOrderAndAnswersTheOutput) {
  const auto answer = upgrade_winget_package("  Mozilla.Firefox.pt-BR ", recorder());
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_EQ(tools.runs().size(), 1u);
  EXPECT_EQ(tools.runs()[0], (std::vector<std::string>{"winget.exe", "upgrade", "--id", "Mozilla.Firefox.pt-BR",
                                                       "--exact", "--accept-source-agreements",
                                                       "--accept-package-agreements", "--disable-interactivity"}));
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(events.front(), "Mozilla.Firefox.pt-BR|started|Instalação iniciada pelo winget");
  EXPECT_EQ(events[1],
            "Mozilla.Firefox.pt-BR|log|Encontrado Mozilla Firefox (pt-BR) [Mozilla.Firefox.pt-BR] Versão 129.0.1");
  EXPECT_EQ(events[5], "Mozilla.Firefox.pt-BR|log|██████████████████████████████  61.2 MB / 61.2 MB");
  EXPECT_EQ(events[8], "Mozilla.Firefox.pt-BR|log|Instalado com êxito");
  EXPECT_EQ(events.back(), "Mozilla.Firefox.pt-BR|finished|Concluído");
  EXPECT_TRUE(answer->starts_with("Encontrado Mozilla Firefox"));
  EXPECT_TRUE(answer->ends_with("Instalado com êxito\n"));
}

TEST_F(WingetWithFakeTools, UpgradeAllRunsForEveryPackageWithTheStarId) {
  tools.set("FAKE_WINGET_UPGRADE_OUT", tools.write("all.txt", "um\r\n\r\n  dois  "));
  const auto answer = upgrade_all_winget_packages(recorder());
  EXPECT_EQ(*answer, "um\ndois\n");
  EXPECT_EQ(tools.runs()[0], (std::vector<std::string>{"winget.exe", "upgrade", "--all", "--accept-source-agreements",
                                                       "--accept-package-agreements", "--disable-interactivity"}));
  EXPECT_EQ(events, (std::vector<std::string>{"*|started|Instalação iniciada pelo winget", "*|log|um", "*|log|dois",
                                              "*|finished|Concluído"}));
}

TEST_F(WingetWithFakeTools, RefusedIdsStartNothing) {
  EXPECT_EQ(upgrade_winget_package("Evil'; Remove-Item", recorder()).error(),
            "O identificador do pacote contém aspas, que não são permitidas");
  EXPECT_EQ(upgrade_winget_package(" ", recorder()).error(), "O identificador do pacote está vazio");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(tools.runs().empty());
}

TEST_F(WingetWithFakeTools, AFailedUpgradeReportsItsLastLine) {
  tools.set("FAKE_WINGET_UPGRADE_OUT",
            tools.write("fail.txt", "Encontrado App [A.b]\nFalha na instalação: código 1603\n"));
  tools.set("FAKE_WINGET_UPGRADE_EXIT", "3");
  const auto answer = upgrade_winget_package("A.b", recorder());
  EXPECT_EQ(answer.error(), "Encontrado App [A.b]\nFalha na instalação: código 1603");
  EXPECT_EQ(events.back(), "A.b|failed|Falha na instalação: código 1603");

  events.clear();
  tools.set("FAKE_WINGET_UPGRADE_OUT", "/dev/null");
  tools.set("FAKE_WINGET_UPGRADE_EXIT", "1");
  EXPECT_EQ(upgrade_winget_package("A.b", recorder()).error(), "O winget falhou ao atualizar o pacote (código 1)");
  EXPECT_EQ(events, (std::vector<std::string>{"A.b|started|Instalação iniciada pelo winget",
                                              "A.b|failed|O winget falhou (código 1)"}));
}

TEST_F(WingetWithFakeTools, LongLinesAndOutputAreCutAndOtherCodePagesKeepTheReaderGoing) {
  std::string output = std::string(301, 'x') + "\n" + "Instala\xE7\xE3o em andamento\n";
  for (int i = 0; i < 200; ++i) output += "linha de progresso " + std::to_string(i) + " ....................\n";
  output += "Instalado com êxito\n";
  tools.set("FAKE_WINGET_UPGRADE_OUT", tools.write("long.txt", output));
  std::string warnings;
  for (int i = 0; i < 10; ++i) warnings += "aviso no erro\n";
  tools.set("FAKE_WINGET_UPGRADE_ERR", tools.write("warnings.txt", warnings));
  const auto answer = upgrade_winget_package("A.b", recorder());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(events[1], "A.b|log|" + std::string(300, 'x') + "\n(saída truncada)");
  EXPECT_EQ(events[2], "A.b|log|Instala\xEF\xBF\xBD\xEF\xBF\xBDo em andamento");
  EXPECT_NE(std::find(events.begin(), events.end(), "A.b|log|Instalado com êxito"), events.end());
  EXPECT_EQ(events.size(), 1u + 202 + 1 + 10 + 1);
  EXPECT_EQ(events.back(), "A.b|finished|Concluído");
  EXPECT_TRUE(answer->ends_with("\n(saída truncada)"));
  EXPECT_EQ(core::utf8_to_utf32(*answer).size(), 4000u + 17);
}

TEST_F(WingetWithFakeTools, AnUpgradeThatOutlivesItsDeadlineIsKilled) {
  tools.set("FAKE_WINGET_UPGRADE_OUT", tools.write("slow.txt", "primeira\nsegunda\n"));
  tools.set("FAKE_WINGET_DELAY", "30");
  const auto answer = run_winget_upgrade({"upgrade", "--all"}, "*", recorder(), 1500ms);
  EXPECT_EQ(answer.error(), "A atualização excedeu o tempo limite de 15 minutos e foi cancelada");
  // On a busy machine the first line may not have come out before the deadline.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "*|started|Instalação iniciada pelo winget");
  EXPECT_EQ(events.back(), "*|timeout|Tempo limite de 15 minutos excedido");
  for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i], "*|log|primeira");
}

}  // namespace
}  // namespace ondra::services
