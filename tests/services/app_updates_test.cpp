#include "services/app_updates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/code_pages.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "fake_tools.hpp"
#include "services/upgrade_queue.hpp"
#include "test_environment.hpp"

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

core::ChildOutput finished(int code, std::string out, std::string err = {}) {
  core::ChildOutput run;
  run.exit_code = code;
  run.stdout_bytes = std::move(out);
  run.stderr_bytes = std::move(err);
  return run;
}

core::ChildOutput finished_run(std::string out) { return finished(0, std::move(out)); }

TEST(ParseWingetUpgradeTable, ReadsTheRecordedTableOfThirtyOneRows) {
  const auto rows = parse_winget_upgrade_table(read_fixture("winget-list.txt"));
  ASSERT_EQ(rows.size(), 31u);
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
  // Positions count display cells: the wide name takes two cells a character.
  EXPECT_EQ(find("Nihongo.Editor").name, "日本語エディタ");
  EXPECT_EQ(find("Nihongo.Editor").current_version, "2.0");
  EXPECT_EQ(find("Acme.AcaoFacil").name, "Programa Ação Fácil");
  EXPECT_EQ(find("Microsoft.StoreExtra").source, "msstore");
  EXPECT_EQ(find("9NKSQGP7F2NH").name, "WhatsApp");
  EXPECT_EQ(read_winget_upgrades(finished_run(read_fixture("winget-list.txt")), 1).unavailable_reason, std::nullopt);
}

// Recorded as winget prints them: the spinner drawn with carriage returns on the header's line,
// a dashed rule, names padded in display cells, Store ids without a dot, the count line.
TEST(ParseWingetUpgradeTable, ReadsTheTablesAsTheRealToolPrintsThem) {
  struct Case {
    std::string fixture;
    std::vector<std::vector<std::string>> rows;  // name, id, current, available, source
  } cases[] = {
      {"winget-list-real.txt",
       {{"Microsoft Edge WebView2 Runtime", "Microsoft.EdgeWebView2Runtime", "126.0.2592.87", "127.0.2651.74",
         "winget"},
        {"微信", "Tencent.WeChat", "3.9.10.19", "3.9.11.17", "winget"},
        {"カカオトーク", "Kakao.KakaoTalk", "4.2.0", "4.2.1", "winget"},
        {"WhatsApp Desktop", "9NKSQGP7F2NH", "2.2425.6.0", "2.2429.7.0", "msstore"},
        {"Microsoft To Do", "9NBLGGH5R558", "2.114.7122.0", "2.116.7131.0", "msstore"},
        {"Adobe Acrobat Reader (64-bit)", "Adobe.Acrobat.Reader.64-bit", "24.002.20857", "24.002.20933", "winget"}}},
      {"winget-list-real-en.txt",
       {{"Microsoft Visual Studio Code", "Microsoft.VisualStudioCode", "1.90.2", "1.91.1", "winget"},
        {"Mozilla Firefox (en-US)", "Mozilla.Firefox", "128.0", "129.0.1", "winget"},
        {"Microsoft Teams classic", "Microsoft.Teams.Classic", "1.7.00.13456", "1.7.00.19353", "winget"},
        {"Windows Terminal", "Microsoft.WindowsTerminal", "1.20.11381.0", "1.20.11781.0", "winget"}}},
  };
  for (const auto& c : cases) {
    const std::string text = read_fixture(c.fixture);
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : parse_winget_upgrade_table(text))
      rows.push_back({r.name, r.id, r.current_version, r.available_version, r.source});
    EXPECT_EQ(rows, c.rows) << c.fixture;
    const auto report = read_winget_upgrades(finished_run(text), 1);
    EXPECT_EQ(report.unavailable_reason, std::nullopt) << c.fixture;
    EXPECT_EQ(report.total_count, c.rows.size());
  }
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

TEST(ParseWingetUpgradeTable, TheHeaderIsTheLineAboveTheRuleAndRowsMustBePackages) {
  const std::string text = "Nome do app   ID   Versão   Disponível   Origem\n" + kHeader +
                           "-----------------------------------------\n" + row("App", "A.b", "1", "2", "winget") +
                           row("App", "A b", "1", "2", "winget") + row("App", "Ab", "1", "2", "winget") +
                           row("App", "A.c", "", "2", "msstore") + row("App", "A.d", "1", "2", "outra") +
                           row("App", "A.e", "1", "2", "") + "App    A.f  1\n" + row("", "A.g", "1", "2", "winget") +
                           "  -- nota --\n" + "2 atualizações disponíveis.";
  const auto rows = parse_winget_upgrade_table(text);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "A.b");
  EXPECT_EQ(rows[0].name, "App");
  EXPECT_EQ(rows[0].source, "winget");
  EXPECT_EQ(rows[1].id, "A.c");
  EXPECT_EQ(rows[1].current_version, "");
  // A source a company added is a source like winget's own.
  EXPECT_EQ(rows[2].id, "A.d");
  EXPECT_EQ(rows[2].source, "outra");
  EXPECT_TRUE(parse_winget_upgrade_table("sem tabela alguma aqui nesta saída").empty());
}

TEST(ParseWingetUpgradeTable, HeaderIsTheLineAboveTheRuleAndLinesCountFromTheirLastReturn) {
  struct Case {
    std::string text;
    std::vector<std::string> ids;
  } cases[] = {
      // A five-word line before the table is no header when a rule marks the real one.
      {"Uma linha de cinco palavras\n" + kHeader + "----------\n" + row("App", "A.b", "1", "2", "winget"), {"A.b"}},
      // The spinner's frames and the header share a line; rows keep their single-word names.
      {"\r   - \r   \\ \r        \r" + kHeader + "----------\r\n" + row("App", "A.b", "1", "2", "winget") +
           row("Um", "A.c", "1", "2", "winget"),
       {"A.b", "A.c"}},
      // A row drawn over a spinner frame is read from its last carriage return.
      {kHeader + "----------\n" + "   | \r" + row("App", "A.b", "1", "2", "winget"), {"A.b"}},
      // Without a rule the first line of five words is the header.
      {kHeader + row("App", "A.b", "1", "2", "winget"), {"A.b"}},
      // Wide names are padded in cells: two cells a character.
      {"Nome     ID   Versão   Disponível   Origem\n---\n微信     W.x  1        2            winget\n"
       "ｶﾀｶﾅ     H.x  1        2            winget\n",
       {"W.x", "H.x"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& r : parse_winget_upgrade_table(c.text)) ids.push_back(r.id);
    EXPECT_EQ(ids, c.ids) << c.text;
  }
}

TEST(WingetColumnStarts, CountsDisplayCellsNotBytes) {
  EXPECT_EQ(winget_column_starts(U"Ação  B C"), (std::vector<std::size_t>{0, 6, 8}));
  EXPECT_EQ(winget_column_starts(U"  x\ty"), (std::vector<std::size_t>{2}));
  EXPECT_EQ(winget_column_starts(U"微信 B カカオ C"), (std::vector<std::size_t>{0, 5, 7, 14}));
}

TEST(DisplayCells, WideAndFullwidthTakeTwo) {
  struct Case {
    char32_t c;
    std::size_t cells;
  } cases[] = {
      {U'a', 1},      {U'ç', 1},      {U'█', 1},          {U'…', 1},          {U'\u1100', 2},     {U'\u115F', 2},
      {U'\u1160', 1}, {U'\u2E7F', 1}, {U'\u2E80', 2},     {U'\u303E', 2},     {U'\u303F', 1},     {U'微', 2},
      {U'カ', 2},     {U'ｶ', 1},      {U'한', 2},         {U'\uD7A4', 1},     {U'Ａ', 2},         {U'\uFF61', 1},
      {U'\uFFE6', 2}, {U'😀', 2},      {U'\U0001F321', 1}, {U'\U00020000', 2}, {U'\U0003FFFD', 2}, {U'\U0003FFFE', 1},
  };
  for (const auto& c : cases) EXPECT_EQ(display_cells(c.c), c.cells) << static_cast<std::uint32_t>(c.c);
}

// A count line in any language: letters and one whole number, at the line's start or end.
TEST(WingetCountLine, ReadsTheNumberWithoutTheWords) {
  struct Case {
    std::string line;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {"  6 atualizações disponíveis.\r", 6},
      {"4 upgrades available.", 4},
      {"1 atualização disponível", 1},
      {"12 Aktualisierungen verfügbar.", 12},
      {"3 件のアップグレードが利用可能です。", 3},
      {"5 업그레이드를 사용할 수 있습니다.", 5},
      {"Доступно обновлений: 7.", 7},
      {"2 升级可用。", 2},
      {"2 package(s) have pins that prevent upgrade.", 2},
      // Not count lines: no letters, two numbers, a version, a code, a number in the middle.
      {"42", std::nullopt},
      {"App    A.b  1   2   winget", std::nullopt},
      {"Versão 1.2.3 disponível", std::nullopt},
      {"Falha 0x8A15000F", std::nullopt},
      {"há 3 pacotes aqui", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto count = winget_count_line(c.line);
    EXPECT_EQ(count ? std::optional<std::uint64_t>(count->value) : std::nullopt, c.count) << c.line;
  }
  const auto huge = winget_count_line("99999999999999999999 upgrades");
  ASSERT_TRUE(huge);
  EXPECT_FALSE(huge->fits);
}

// One recorded table per language winget ships, a pt-BR machine first: the same four packages
// read whatever the header's words, with their count line.
TEST(ParseWingetUpgradeTable, ReadsTheTableOfEveryShippedLanguage) {
  const std::vector<std::vector<std::string>> expected = {
      {"Mozilla Firefox (pt-BR)", "Mozilla.Firefox.pt-BR", "128.0", "129.0.1", "winget"},
      {"微信", "Tencent.WeChat", "3.9.10.19", "3.9.11.17", "winget"},
      {"WhatsApp", "9NKSQGP7F2NH", "2.2425.6.0", "2.2429.7.0", "msstore"},
      {"Steam", "Valve.Steam", "", "2.10.91.91", "winget"},
  };
  for (const char* language :
       {"pt-BR", "en-US", "de-DE", "es-ES", "fr-FR", "it-IT", "ja-JP", "ko-KR", "ru-RU", "zh-CN", "zh-TW"}) {
    SCOPED_TRACE(language);
    const std::string text = read_fixture("winget-languages/list-" + std::string(language) + ".txt");
    const auto table = read_winget_table(text);
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : table.rows) {
      rows.push_back({r.name, r.id, r.current_version, r.available_version, r.source});
      EXPECT_TRUE(r.can_upgrade);
    }
    EXPECT_EQ(rows, expected);
    ASSERT_TRUE(table.count);
    EXPECT_EQ(table.count->value, 4u);
    const auto report = read_winget_upgrades(finished_run(text), 1);
    EXPECT_EQ(report.unavailable_reason, std::nullopt);
    EXPECT_EQ(report.total_count, 4u);
  }
}

// The shapes a table takes: titles holding a space, no Source column, a second table after
// the first.
TEST(ParseWingetUpgradeTable, ReadsEveryShapeOfTable) {
  struct Case {
    const char* fixture;
    std::vector<std::vector<std::string>> rows;  // name, id, current, available, source
  } cases[] = {
      // "사용 가능" and "장치 ID" hold a space, and the short versions leave the rows blank under
      // it too: the layout that reads the rows as packages wins.
      {"list-ko-KR-short-versions.txt",
       {{"앱 하나", "Acme.One", "1.0", "1.1", "winget"}, {"앱 둘", "Acme.Two", "2", "3", "winget"}}},
      // A single source: four columns, every row read, no source.
      {"list-pt-BR-single-source.txt",
       {{"Mozilla Firefox (pt-BR)", "Mozilla.Firefox.pt-BR", "128.0", "129.0.1", ""},
        {"微信", "Tencent.WeChat", "3.9.10.19", "3.9.11.17", ""},
        {"Steam", "Valve.Steam", "", "2.10.91.91", ""}}},
      {"list-ko-KR-single-source.txt",
       {{"Mozilla Firefox (pt-BR)", "Mozilla.Firefox.pt-BR", "128.0", "129.0.1", ""},
        {"微信", "Tencent.WeChat", "3.9.10.19", "3.9.11.17", ""},
        {"Steam", "Valve.Steam", "", "2.10.91.91", ""}}},
      // The pinned packages' table after the first is not read into it.
      {"list-pt-BR-two-tables.txt",
       {{"Mozilla Firefox (pt-BR)", "Mozilla.Firefox.pt-BR", "128.0", "129.0.1", "winget"},
        {"微信", "Tencent.WeChat", "3.9.10.19", "3.9.11.17", "winget"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string text = read_fixture(std::string("winget-languages/") + c.fixture);
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : parse_winget_upgrade_table(text))
      rows.push_back({r.name, r.id, r.current_version, r.available_version, r.source});
    EXPECT_EQ(rows, c.rows);
    const auto report = read_winget_upgrades(finished_run(text), 1);
    EXPECT_EQ(report.unavailable_reason, std::nullopt);
    EXPECT_EQ(report.total_count, c.rows.size());
  }
}

// With nothing to upgrade, winget's answer in every language it ships is the empty list with
// no reason.
TEST(ReadWingetUpgrades, NothingToUpgradeInEveryLanguage) {
  for (const char* language :
       {"pt-BR", "en-US", "de-DE", "es-ES", "fr-FR", "it-IT", "ja-JP", "ko-KR", "ru-RU", "zh-CN", "zh-TW"}) {
    const std::string text = read_fixture("winget-languages/none-" + std::string(language) + ".txt");
    for (const int code : {0, kWingetNoApplicationsFound}) {
      const auto report = read_winget_upgrades(finished(code, text), 3);
      EXPECT_EQ(report.unavailable_reason, std::nullopt) << language << " " << code;
      EXPECT_TRUE(report.updates.empty()) << language;
    }
    // A failing exit code is a failure whatever the text says.
    EXPECT_NE(read_winget_upgrades(finished(1, text), 3).unavailable_reason, std::nullopt) << language;
  }
  // A language whose text is in no table: the code for no packages found says it is empty;
  // without it the text is no answer that can be read.
  const std::string thai = "ไม่พบแพคเกจที่ติดตั้งที่ตรงกับเกณฑ์การป้อนข้อมูล\r\n";
  EXPECT_EQ(read_winget_upgrades(finished(kWingetNoApplicationsFound, thai), 3).unavailable_reason, std::nullopt);
  EXPECT_EQ(read_winget_upgrades(finished(0, thai), 3).unavailable_reason,
            "O winget não retornou uma lista legível: ไม่พบแพคเกจที่ติดตั้งที่ตรงกับเกณฑ์การป้อนข้อมูล");
  EXPECT_TRUE(is_nothing_to_upgrade(kWingetUpdateNotApplicable, ""));
  EXPECT_TRUE(is_nothing_to_upgrade(kWingetNoApplicationsFound, ""));
  EXPECT_EQ(kWingetNoApplicationsFound, -1978335212);
  EXPECT_EQ(kWingetUpdateNotApplicable, -1978335189);
  EXPECT_TRUE(is_nothing_to_upgrade(1, "Nenhuma atualização aplicável foi encontrada.\r\n"));
  EXPECT_FALSE(is_nothing_to_upgrade(1, "Falha na instalação: código 1603"));
}

TEST(ResolveCutIds, AskAgainAndNeverOfferACutId) {
  const std::string listed = read_fixture("winget-languages/list-pt-BR-cut-ids.txt");
  auto rows = parse_winget_upgrade_table(listed);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(is_cut_winget_id(rows[0].id));
  std::vector<std::vector<std::string>> asked;
  const auto resolved = resolve_cut_ids(rows, [&](const std::vector<std::string>& args) -> std::optional<std::string> {
    asked.push_back(args);
    if (args[3] == "Microsoft.VisualStudio.2022.BuildT") return read_fixture("winget-languages/query-BuildT.txt");
    if (args[3] == "Microsoft.DotNet.DesktopRuntim")  // two packages answer: neither is taken
      return "Nome  ID  Versão  Disponível  Origem\n------\n"
             "Microsoft Windows Desktop Runtime - 8.0.6 (x64)  Microsoft.DotNet.DesktopRuntime.8  8.0.6  8.0.11  "
             "winget\n"
             "Microsoft Windows Desktop Runtime - 8.0.6 (x64)  Microsoft.DotNet.DesktopRuntime.9  8.0.6  8.0.11  "
             "winget\n";
    return std::nullopt;  // winget did not answer
  });
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0],
            (std::vector<std::string>{"list", "--upgrade-available", "--id", "Microsoft.VisualStudio.2022.BuildT",
                                      "--accept-source-agreements", "--disable-interactivity"}));
  struct Expected {
    std::string id;
    bool can_upgrade;
  } expected[] = {{"Microsoft.VisualStudio.2022.BuildTools", true},
                  {"Microsoft.VCRedist.2015+.x64", true},
                  {"Microsoft.DotNet.DesktopRuntim…", false},
                  {"Acme.FerramentaComNomeMuitoLon…", false}};
  ASSERT_EQ(resolved.size(), 4u);
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    EXPECT_EQ(resolved[i].id, expected[i].id);
    EXPECT_EQ(resolved[i].can_upgrade, expected[i].can_upgrade) << resolved[i].id;
    EXPECT_EQ(resolved[i].unavailable_reason,
              expected[i].can_upgrade ? std::nullopt : std::optional<std::string>(kCutIdReason));
  }
  const auto json = to_json(resolved[2]);
  EXPECT_EQ(json["canUpgrade"], false);
  EXPECT_EQ(json["unavailableReason"], std::string(kCutIdReason));
  // An id cut short is never upgraded, whatever asks for it.
  EXPECT_EQ(validate_package_id("Microsoft.DotNet.DesktopRuntim…").error(), std::string(kCutIdRefused));
}

TEST(ReadWingetUpgrades, ReadableAndUnreadableAnswers) {
  struct Case {
    core::ChildOutput run;
    std::optional<std::string> reason;
  } cases[] = {
      // A successful answer without a table, a count line or winget's own words for nothing
      // found is no empty list, whatever it says.
      {finished(0, "Nenhuma atualização disponível."),
       "O winget não retornou uma lista legível: Nenhuma atualização disponível."},
      {finished(0, "Upgrades: none"), "O winget não retornou uma lista legível: Upgrades: none"},
      {finished(0, ""), "O winget não retornou uma lista legível"},
      // A count line with no table read is a list that could not be read, not an empty one.
      {finished(0, "12 upgrades available."),
       "A lista do winget foi lida só em parte: 0 de 12 atualizações anunciadas"},
      {finished(0, "algo\n3 pacotes com upgrade\nfim"),
       "A lista do winget foi lida só em parte: 0 de 3 atualizações anunciadas"},
      {finished(0, "99999999999999999999 upgrades"), "O winget não retornou uma lista legível"},
      // Something on the error stream and no answer is no empty list.
      {finished(0, "", "  \n primeira linha \nsegunda\n"), "O winget não retornou uma lista legível: primeira linha"},
      // A failed run without rows is no empty list, even when its text names updates.
      {finished(1, "Falha ao buscar atualizações da origem.\n"),
       "O winget não retornou uma lista legível: Falha ao buscar atualizações da origem."},
      {finished(1, "O instalador falhou com o código de saída: 1603\n"),
       "O winget não retornou uma lista legível: O instalador falhou com o código de saída: 1603"},
      // Rows beside a failing code are shown as part of a list.
      {finished(1, kHeader + "----\n" + row("App", "A.b", "1", "2", "winget")),
       "A lista do winget pode estar incompleta: o winget terminou com o código 1"},
      // winget ends with a non-zero code when nothing has an upgrade.
      {finished(-1978335189, "   - \r   \\ \rNenhuma atualização aplicável encontrada.\n"), std::nullopt},
      {finished(-1978335189, "No applicable update found.\n"), std::nullopt},
      {finished(-1978335212, "", "No installed package found matching input criteria.\n"), std::nullopt},
      {finished(-1978335212, "Nenhum pacote instalado foi encontrado que corresponda aos critérios de entrada.\r\n"),
       std::nullopt},
      // A table announced as longer than what was read is not shown as complete.
      {finished(0, kHeader + "----\n" + row("App", "A.b", "1", "2", "winget") + row("App", "Ac", "1", "2", "winget") +
                       "3 upgrades available.\n"),
       "A lista do winget foi lida só em parte: 1 de 3 atualizações anunciadas"},
      // A table none of whose lines reads as a package is no list either.
      {finished(0, kHeader + "----\n" + "lixo sem colunas\n"),
       "O winget não retornou uma lista legível: lixo sem colunas"},
      // A ruled table with nothing under it is the empty list.
      {finished(0, kHeader + "----\n"), std::nullopt},
      // A failure written in the console's code page (850 on a Brazilian Windows, and here)
      // reads as its text.
      {finished(1, "", "Falha na conex\xC6o com a origem\n"),
       "O winget não retornou uma lista legível: " + core::tool_output_text("Falha na conex\xC6o com a origem")},
      {finished(0, "1 atualização disponível.\n"),
       "A lista do winget foi lida só em parte: 0 de 1 atualização anunciada"},
      {finished(0, kHeader + "----\n" + row("App", "A.b", "1", "2", "winget") + "1 upgrades available.\n"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto report = read_winget_upgrades(c.run, 5);
    EXPECT_EQ(report.unavailable_reason, c.reason) << c.run.stdout_bytes;
    EXPECT_EQ(report.collected_at_unix_ms, 5u);
    EXPECT_EQ(report.total_count, report.updates.size());
  }
#ifndef _WIN32
  EXPECT_EQ(core::tool_output_text("Falha na conex\xC6o"), "Falha na conexão");
#endif
  core::ChildOutput killed;
  killed.timed_out = true;
  EXPECT_EQ(read_winget_upgrades(killed, 1).unavailable_reason,
            "O winget excedeu o tempo limite ao consultar as atualizações");
}

// Every way a list run fails, printed as winget prints it, gives a reason, with the rows it
// read or without; none is the empty list, none a whole one.
TEST(ReadWingetUpgrades, FailureShapesGiveTheirReasonNeverAnEmptyList) {
  const int kSourceDataMissing = static_cast<int>(0x8A15000Fu);
  const std::string table = kHeader + "-----\r\n" + row("App", "A.b", "1", "2", "winget");
  struct Case {
    const char* what;
    core::ChildOutput run;
    std::size_t rows;
    std::optional<std::string> reason;
  } cases[] = {
      {"source data missing, en",
       finished(kSourceDataMissing,
                "   - \r   \\ \rAn unexpected error occurred while executing the command:\r\n"
                "0x8a15000f : Data required by the source is missing\r\n"),
       0, "O winget não retornou uma lista legível: 0x8a15000f : Data required by the source is missing"},
      {"source data missing, pt-BR, code only in the exit code",
       finished(kSourceDataMissing, "Falha ao pesquisar a fonte: winget\r\n"), 0,
       "O winget não retornou uma lista legível: Falha ao pesquisar a fonte: winget"},
      // Five words, no rule: no table's header, no empty table.
      {"a short line with success", finished(0, "Falha ao pesquisar a fonte: winget\r\n"), 0,
       "O winget não retornou uma lista legível: Falha ao pesquisar a fonte: winget"},
      {"a short line, en", finished(0, "Failed when searching source: winget\n"), 0,
       "O winget não retornou uma lista legível: Failed when searching source: winget"},
      {"the code in upper case with success", finished(0, "Erro 0x8A15000F\r\n"), 0,
       "O winget não retornou uma lista legível: Erro 0x8A15000F"},
      {"the code as a signed number", finished(0, "falhou: -1978335217\n"), 0,
       "O winget não retornou uma lista legível: falhou: -1978335217"},
      {"the code as an unsigned number", finished(0, "falhou (2316632079)\n"), 0,
       "O winget não retornou uma lista legível: falhou (2316632079)"},
      {"the code without its prefix", finished(0, "8A15000F: dados ausentes\n"), 0,
       "O winget não retornou uma lista legível: 8A15000F: dados ausentes"},
      {"error stream with success", finished(0, "", "Falha na conexão com a origem\r\n"), 0,
       "O winget não retornou uma lista legível: Falha na conexão com a origem"},
      {"a failing code without words", finished(-1978335231, ""), 0,
       "O winget não retornou uma lista legível: o winget terminou com o código 0x8A150001"},
      {"a failing small code without words", finished(2, "\r\n"), 0,
       "O winget não retornou uma lista legível: o winget terminou com o código 2"},
      {"no exit code", core::ChildOutput{}, 0,
       "O winget não retornou uma lista legível: o processo terminou sem código de saída"},
      // Rows beside a failure are kept, and the list says it is not whole.
      {"a source failed beside the rows",
       finished(0, table, "Failed when searching source; results will not be included: msstore\n"), 1,
       "A lista do winget pode estar incompleta: Failed when searching source; results will not be included: msstore"},
      {"a code beside the rows", finished(0, table + "0x8a15000f : Data required by the source is missing\n"), 1,
       "A lista do winget pode estar incompleta: 0x8a15000f : Data required by the source is missing"},
      // Controls: real answers.
      {"a whole table", finished(0, table), 1, std::nullopt},
      {"a whole table, CRLF and a count", finished(0, table + "1 atualizações disponíveis.\r\n"), 1, std::nullopt},
      {"an empty ruled table", finished(0, kHeader + "-----\r\n"), 0, std::nullopt},
      {"none found, by its code", finished(kWingetNoApplicationsFound, "Nada.\r\n"), 0, std::nullopt},
      {"none found, by its words", finished(0, "No installed package found matching input criteria.\r\n"), 0,
       std::nullopt},
      {"none to upgrade, by its code", finished(kWingetUpdateNotApplicable, ""), 0, std::nullopt},
      {"none, a count of none", finished(0, "0 atualizações disponíveis.\r\n"), 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto report = read_winget_upgrades(c.run, 5);
    EXPECT_EQ(report.updates.size(), c.rows);
    EXPECT_EQ(report.unavailable_reason, c.reason);
  }
}

// What winget really prints around its table: escape sequences drawing the spinner and the
// colours before and in the header, a company's own source, and versions it only bounds.
TEST(ReadWingetUpgrades, RealShapesReadWhole) {
  const std::string text =
      "\x1b[?25l\x1b[2K\x1b[0G   - \x1b[2K\x1b[0G   \\ \x1b[2K\x1b[0G\x1b[1mNome              ID              Versão   "
      "Disponível Origem\x1b[0m\r\n"
      "---------------------------------------------------------------------------\r\n"
      "Contoso App       Contoso.App     3.1      3.2        contoso\r\n"
      "Git               Git.Git         < 2.45   2.46.0     winget\r\n"
      "2 atualizações disponíveis.\r\n\x1b[?25h";
  const auto report = read_winget_upgrades(finished(0, text), 5);
  EXPECT_EQ(report.unavailable_reason, std::nullopt);
  std::vector<std::vector<std::string>> rows;
  for (const auto& r : report.updates) rows.push_back({r.name, r.id, r.current_version, r.available_version, r.source});
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"Contoso App", "Contoso.App", "3.1", "3.2", "contoso"},
                                                         {"Git", "Git.Git", "< 2.45", "2.46.0", "winget"}}));
}

// An answer cut at its cap at any byte of its last row never shows that row cut short: the
// rows before it are kept and the list says it was cut.
TEST(ReadWingetUpgrades, ACutAtEveryByteOfTheLastRowDropsThatRow) {
  const std::string first = kHeader + "-----\r\n" + row("App", "A.b", "1", "2", "winget");
  std::string last = row("Ferram", "Ac.me", "10.20", "10.21", "winget");
  last.insert(last.size() - 1, "\r");
  for (const auto& [before, rows_before] :
       {std::pair{first, std::size_t{1}}, std::pair{kHeader + "-----\r\n", std::size_t{0}}}) {
    for (std::size_t cut = 0; cut <= last.size(); ++cut) {
      SCOPED_TRACE(cut);
      auto run = finished(0, before + last.substr(0, cut));
      run.output_cut = true;
      const auto report = read_winget_upgrades(run, 5);
      EXPECT_EQ(report.unavailable_reason, std::string(kWingetListCut));
      const std::size_t whole = rows_before + (cut == last.size() ? 1 : 0);
      ASSERT_EQ(report.updates.size(), whole);
      if (cut == last.size()) {
        EXPECT_EQ(report.updates.back().id, "Ac.me");
        EXPECT_EQ(report.updates.back().available_version, "10.21");
      }
    }
  }
}

// winget where Windows installs it, as a program (fake_winget) that any system runs, so that its
// 32-bit exit codes reach the reader as a real winget's do under Windows (and Wine); a POSIX
// exit code keeps only the lowest byte, so there only the codes below 256 are run.
class WingetProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("ondra-winget-program-" + std::to_string(++runs_));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "Microsoft" / "WindowsApps");
    std::filesystem::copy_file(FAKE_WINGET_PATH, root_ / "Microsoft" / "WindowsApps" / "winget.exe");
    for (const char* name : {"LOCALAPPDATA", "FAKE_WINGET_OUT", "FAKE_WINGET_ERR", "FAKE_WINGET_EXIT"})
      saved_.emplace_back(name, test_support::environment(name));
    test_support::set_environment("LOCALAPPDATA", root_.string());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        test_support::set_environment(name, *value);
      else
        test_support::unset_environment(name);
    }
    std::filesystem::remove_all(root_);
  }
  std::string file(const std::string& name, const std::string& bytes) {
    const auto path = root_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  static inline int runs_ = 0;
};

TEST_F(WingetProgram, ExitCodesAndOutputsAsTheRealToolEndsWithThem) {
  struct Case {
    const char* what;
    std::uint32_t exit;
    std::string out;
    std::string err;
    std::size_t rows;
    std::optional<std::string> reason;
  };
  const std::string table = kHeader + "-----\r\n" + row("App", "A.b", "1", "2", "winget");
  const Case cases[] = {
      {"source data missing", 0x8A15000Fu, "   - \r   \\ \rFalha ao pesquisar a fonte: winget\r\n", "", 0,
       "O winget não retornou uma lista legível: Falha ao pesquisar a fonte: winget"},
      {"source data missing, no words", 0x8A15000Fu, "", "", 0,
       "O winget não retornou uma lista legível: o winget terminou com o código 0x8A15000F"},
      {"rows and a failing code", 0x8A15000Fu, table, "", 1,
       "A lista do winget pode estar incompleta: o winget terminou com o código 0x8A15000F"},
      {"no packages found, in a language not shipped", 0x8A150014u, "ไม่พบแพคเกจ\r\n", "", 0, std::nullopt},
      {"nothing to upgrade", 0x8A15002Bu, "", "", 0, std::nullopt},
      {"a short line with success", 0, "Falha ao pesquisar a fonte: winget\r\n", "", 0,
       "O winget não retornou uma lista legível: Falha ao pesquisar a fonte: winget"},
      {"a short line and code 1", 1, "Failed when searching source: winget\r\n", "", 0,
       "O winget não retornou uma lista legível: Failed when searching source: winget"},
      {"error stream", 0, "", "Falha na conexão com a origem\r\n", 0,
       "O winget não retornou uma lista legível: Falha na conexão com a origem"},
      {"a whole table", 0, table, "", 1, std::nullopt},
      {"a real empty answer", 0, "Nenhum pacote instalado foi encontrado que corresponda aos critérios de entrada.\r\n",
       "", 0, std::nullopt},
  };
  for (const auto& c : cases) {
#ifndef _WIN32
    if (c.exit > 255) continue;
#endif
    SCOPED_TRACE(c.what);
    test_support::set_environment("FAKE_WINGET_OUT", file("out.txt", c.out));
    test_support::set_environment("FAKE_WINGET_ERR", file("err.txt", c.err));
    test_support::set_environment("FAKE_WINGET_EXIT", std::to_string(c.exit));
    const auto report = list_winget_upgrades(60s);
    EXPECT_EQ(report.updates.size(), c.rows);
    EXPECT_EQ(report.unavailable_reason, c.reason);
  }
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
  // An id that winget would read as an option.
  for (const char* option : {"--help", " -e", "-"})
    EXPECT_EQ(validate_package_id(option).error(), "O identificador do pacote contém aspas, que não são permitidas")
        << option;
  EXPECT_TRUE(validate_package_id("A-b.c-").ok());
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
  EXPECT_EQ(report.total_count, 31u);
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

// As winget draws it: spinner frames and the download bar redrawn with carriage returns.
TEST_F(WingetWithFakeTools, UpgradeSendsEachFrameAsDrawnAndDropsTheSpinner) {
  tools.set("FAKE_WINGET_UPGRADE_OUT", fixture("winget-upgrade-real.txt"));
  const auto answer = upgrade_winget_package("Mozilla.Firefox.pt-BR", recorder());
  ASSERT_TRUE(answer.ok()) << answer.error();
  const std::string id = "Mozilla.Firefox.pt-BR|";
  const std::string bar = "██████████████████████████████";
  auto frame = [&](std::size_t done, const std::string& text) {
    std::string drawn;
    for (std::size_t i = 0; i < 30; ++i) drawn += i < done ? "█" : "▒";
    return id + "log|" + drawn + "  " + text;
  };
  EXPECT_EQ(events, (std::vector<std::string>{
                        id + "started|Instalação iniciada pelo winget",
                        id + "log|Encontrado Mozilla Firefox (pt-BR) [Mozilla.Firefox.pt-BR] Versão 129.0.1",
                        id + "log|Este aplicativo é licenciado para você pelo proprietário.",
                        id + "log|A Microsoft não é responsável por, nem concede licenças a pacotes de terceiros.",
                        id + "log|Baixando https://download-installer.cdn.mozilla.net/pub/firefox/releases/129.0.1/"
                             "win64/pt-BR/Firefox%20Setup%20129.0.1.exe",
                        frame(0, "0 B / 61.2 MB"),
                        frame(15, "30.6 MB / 61.2 MB"),
                        frame(30, "61.2 MB / 61.2 MB"),
                        id + "log|Hash do instalador verificado com êxito",
                        id + "log|Iniciando a instalação do pacote...",
                        id + "log|Instalado com êxito",
                        id + "finished|Concluído",
                    }));
  // The answer keeps the lines, not the frames that the next one drew over.
  EXPECT_EQ(answer->find("30.6 MB"), std::string::npos);
  EXPECT_NE(answer->find(bar + "  61.2 MB / 61.2 MB\nHash do instalador"), std::string::npos);
  EXPECT_TRUE(answer->ends_with("Iniciando a instalação do pacote...\nInstalado com êxito\n"));
}

TEST_F(WingetWithFakeTools, ASecondUpgradeOfARunningIdIsRefused) {
  tools.set("FAKE_WINGET_UPGRADE_OUT", tools.write("slow.txt", "um\ndois\n"));
  tools.set("FAKE_WINGET_DELAY", "1");
  std::promise<void> started;
  auto first = std::async(std::launch::async, [&] {
    return upgrade_winget_package("A.b", [&](const UpgradeProgress& p) {
      if (p.phase == "started") started.set_value();
    });
  });
  started.get_future().wait();
  // The same id in any letter case is the same package, as winget matches ids.
  for (const char* again : {" A.b ", "a.b", "A.B"})
    EXPECT_EQ(upgrade_winget_package(again, recorder()).error(), std::string(kPackageAlreadyUpgrading)) << again;
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(upgrade_winget_package("A.c", {}).ok());  // another package is not held up
  EXPECT_TRUE(first.get().ok());
  tools.unset("FAKE_WINGET_DELAY");
  EXPECT_TRUE(upgrade_winget_package("A.b", {}).ok());  // the id is free once its run ended
  std::vector<std::string> upgraded;
  for (const auto& run : tools.runs()) upgraded.push_back(run.at(3));
  // The first run is announced before its tool logs itself, so A.c may log first.
  std::sort(upgraded.begin(), upgraded.end());
  EXPECT_EQ(upgraded, (std::vector<std::string>{"A.b", "A.b", "A.c"}));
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
  EXPECT_EQ(upgrade_winget_package("--help", recorder()).error(),
            "O identificador do pacote contém aspas, que não são permitidas");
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

// A line far past what is held (a tool that prints without a line break) is cut, and the
// reading picks up again at the next line.
TEST_F(WingetWithFakeTools, ALineWithoutEndIsCutAndTheNextLineReadsWhole) {
  const std::string endless(std::size_t{2} << 20, 'y');
  tools.set("FAKE_WINGET_UPGRADE_OUT", tools.write("endless.txt", endless + "\nInstalado com êxito\n"));
  const auto answer = upgrade_winget_package("A.b", recorder());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(events, (std::vector<std::string>{"A.b|started|Instalação iniciada pelo winget",
                                              "A.b|log|" + std::string(300, 'y') + "\n(saída truncada)",
                                              "A.b|log|Instalado com êxito", "A.b|finished|Concluído"}));
  EXPECT_TRUE(answer->ends_with("\n(saída truncada)"));
}

TEST_F(WingetWithFakeTools, LongLinesAndOutputAreCutAndOtherCodePagesKeepTheReaderGoing) {
  // The second line as a console writes it in code page 850.
  std::string output = std::string(301, 'x') + "\n" + "Instala\x87\xC6o em andamento\n";
  for (int i = 0; i < 200; ++i) output += "linha de progresso " + std::to_string(i) + " ....................\n";
  output += "Instalado com êxito\n";
  tools.set("FAKE_WINGET_UPGRADE_OUT", tools.write("long.txt", output));
  std::string warnings;
  for (int i = 0; i < 10; ++i) warnings += "aviso no erro\n";
  tools.set("FAKE_WINGET_UPGRADE_ERR", tools.write("warnings.txt", warnings));
  const auto answer = upgrade_winget_package("A.b", recorder());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(events[1], "A.b|log|" + std::string(300, 'x') + "\n(saída truncada)");
  EXPECT_EQ(events[2], "A.b|log|Instalação em andamento");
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

// The case seen: a thousand forced refreshes against a winget that takes long ran hundreds of
// winget children at once. Now they join the run in flight: winget runs once and every caller
// gets its report.
TEST_F(WingetWithFakeTools, ConcurrentForcedRefreshesRunWingetOnce) {
  constexpr int kCallers = 48;
  tools.set("FAKE_TOOL_GATE", (tools.root() / "gate").string());
  std::vector<std::future<PendingUpdatesReport>> answers;
  for (int i = 0; i < kCallers; ++i)
    answers.push_back(std::async(std::launch::async, [] { return list_pending_updates(true); }));
  // Every caller but the one running winget waits for it before winget may end (no timing:
  // only a guard against a hang).
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (pending_updates_cache_joined() < kCallers - 1 && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(pending_updates_cache_joined(), static_cast<std::size_t>(kCallers - 1));
  tools.write("gate", "");
  std::set<std::uint64_t> collected;
  for (auto& answer : answers) {
    const auto report = answer.get();
    EXPECT_EQ(report.total_count, 31u);
    collected.insert(report.collected_at_unix_ms);
  }
  EXPECT_EQ(collected.size(), 1u);
  ASSERT_EQ(tools.runs().size(), 1u);
  EXPECT_EQ(tools.runs()[0][1], "list");
}

// Each upgrade clears the list kept from before it: the next list, unforced, runs winget again
// and no longer shows the packages upgraded.
TEST_F(WingetWithFakeTools, AnUpgradeClearsTheListKeptFromBeforeIt) {
  EXPECT_EQ(list_pending_updates(false).total_count, 31u);
  EXPECT_TRUE(upgrade_winget_package("Google.Chrome", {}).ok());
  EXPECT_TRUE(upgrade_winget_package("Git.Git", {}).ok());
  const auto after = list_pending_updates(false);
  EXPECT_EQ(after.total_count, 29u);
  EXPECT_EQ(tools.runs().size(), 4u);
}

// An upgrade that winget finds nothing to do for, told in any language: nothing upgraded for
// one package (said so in Portuguese), the work done for all of them.
TEST_F(WingetWithFakeTools, NothingApplicableToUpgradeIsToldInPortuguese) {
  tools.set("FAKE_WINGET_UPGRADE_OUT", tools.write("none.txt", "Kein anwendbares Update gefunden.\r\n"));
  tools.set("FAKE_WINGET_UPGRADE_EXIT", "43");  // what a POSIX fake can end with for 0x8A15002B
  EXPECT_EQ(upgrade_winget_package("A.b", recorder()).error(), std::string(kNoApplicableUpgrade));
  EXPECT_EQ(events.back(), "A.b|failed|" + std::string(kNoApplicableUpgrade));
  events.clear();
  EXPECT_EQ(*upgrade_all_winget_packages(recorder()), std::string(kNoApplicableUpgrades));
  EXPECT_EQ(events.back(), "*|finished|Concluído");
}

// The line of upgrades, one arrival after another: the first ones run, the next wait their
// turn and get it in the order they came, and past those one is refused at once.
TEST(UpgradeLine, RunsAFewWaitsInOrderAndRefusesThePast) {
  for (const std::size_t at_once : {1u, 2u}) {
    SCOPED_TRACE(at_once);
    UpgradeLine line(at_once, 2);
    std::deque<UpgradeLine::Turn> running;
    for (std::size_t i = 0; i < at_once; ++i) running.push_back(line.take());
    for (const auto& turn : running) EXPECT_TRUE(turn);
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> waiting;
    for (int i = 0; i < 2; ++i) {
      waiting.emplace_back([&, i] {
        const auto turn = line.take();
        std::lock_guard lock(mutex);
        order.push_back(turn ? i : -1);
      });
      while (line.waiting() < static_cast<std::size_t>(i) + 1) std::this_thread::yield();
    }
    EXPECT_FALSE(line.take());  // the line is full: refused, without waiting
    // One running upgrade ends: the first waiting one takes its place, and the second only
    // the first one's once that has ended, so they come in the order they arrived.
    running.pop_front();
    for (auto& thread : waiting) thread.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    running.clear();
    EXPECT_EQ(line.waiting(), 0u);
    EXPECT_TRUE(line.take());
  }
}

// A burst of upgrades of different packages, as a hostile or broken page could send: a few
// winget children start, the next ones wait their turn, the rest are refused at once, and the
// runtime still answers a quick task meanwhile.
TEST_F(WingetWithFakeTools, AThousandUpgradesStartAFewWingetsAndLeaveTheRuntimeFree) {
  const std::string gate = (tools.root() / "gate").string();
  tools.set("FAKE_WINGET_UPGRADE_GATE", gate);
  constexpr int kUpgrades = 1000;
  std::atomic<int> succeeded{0}, refused{0}, other{0};
  std::atomic<int> answered{0};
  for (int i = 0; i < kUpgrades; ++i) {
    core::spawn_task([&, i] {
      const auto answer = upgrade_winget_package("Pacote.N" + std::to_string(i), {});
      if (answer.ok())
        ++succeeded;
      else if (answer.error() == kTooManyUpgrades)
        ++refused;
      else
        ++other;
      ++answered;
    });
  }
  const auto started_upgrades = [&] {
    std::size_t count = 0;
    for (const auto& run : tools.runs()) count += run.size() > 1 && run[1] == "upgrade";
    return count;
  };
  const auto within = [](std::chrono::seconds bound, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  };
  const int admitted = static_cast<int>(kUpgradesAtOnce + kUpgradesWaiting);
  ASSERT_TRUE(
      within(60s, [&] { return refused.load() == kUpgrades - admitted && started_upgrades() == kUpgradesAtOnce; }));
  EXPECT_TRUE(upgrade_running());
  std::promise<void> quick;
  core::spawn_task([&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(started_upgrades(), kUpgradesAtOnce);  // none more while the first ones run
  std::ofstream(gate).put('\n');
  ASSERT_TRUE(within(120s, [&] { return answered.load() == kUpgrades; }));
  EXPECT_EQ(succeeded.load(), admitted);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(started_upgrades(), static_cast<std::size_t>(admitted));
  EXPECT_FALSE(upgrade_running());
}

}  // namespace
}  // namespace ondra::services
