// The autostart entry, the start-up inventory and its switch: the readers of reg.exe's and
// wevtutil.exe's answers on small recordings, and the whole paths against the fake tools.
#include "services/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "core/code_pages.hpp"
#include "core/files.hpp"
#include "core/list_cache.hpp"
#include "core/text.hpp"
#include "fake_tools.hpp"
#include "services/startup_inventory.hpp"
#include "tree_hash.hpp"

namespace ondra::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeTools;
using Args = std::vector<std::string>;

// 2024-01-01 00:00:00 UTC as a FILETIME.
constexpr std::uint64_t kNewYear2024 = 133'485'408'000'000'000ULL;

const std::string kUserApproved(kUserStartupApprovedKey);
const std::string kMachineApproved =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const std::string kMachineRun = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string read_fixture(const std::string& name) {
  std::ifstream in(testing::fixture(name), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

StartupHost fixed_host(std::uint64_t file_time, std::string exe = "C:\\Apps\\Tool\\tool.exe") {
  return StartupHost{[file_time]() -> core::Result<std::uint64_t> { return file_time; },
                     [exe]() -> core::Result<std::string> { return exe; }};
}

// The runs of one tool, without the tool's name.
std::vector<Args> runs_of(const FakeTools& tools, const std::string& program) {
  std::vector<Args> found;
  for (const auto& run : tools.runs())
    if (!run.empty() && run[0] == program) found.emplace_back(run.begin() + 1, run.end());
  return found;
}

// The writes reg.exe was asked for, without the tool's name.
std::vector<Args> writes_of(const FakeTools& tools) {
  std::vector<Args> writes;
  for (auto& run : runs_of(tools, "reg.exe"))
    if (!run.empty() && run[0] == "add") writes.push_back(std::move(run));
  return writes;
}

Args approved_write(const std::string& key, const std::string& name, const std::string& hex) {
  return {"add", key, "/v", name, "/t", "REG_BINARY", "/d", hex, "/f"};
}

class StartupTools : public ::testing::Test {
 protected:
  void SetUp() override { startup_cache_clear(); }
  void TearDown() override { startup_cache_clear(); }
};

// The entries of a collection that has to succeed.
std::vector<StartupItem> startup_list() {
  auto items = collect_startup_items(nullptr);
  EXPECT_TRUE(items) << items.error();
  return items ? *items : std::vector<StartupItem>{};
}

// ------------------------------------------------------------------ readers

TEST(StartupReaders, SplitsValueLines) {
  struct Case {
    std::string line;
    std::optional<RegValueLine> expected;
  };
  const Case cases[] = {
      {"    OneDrive    REG_SZ    \"C:\\O\\OneDrive.exe\" /background\r",
       RegValueLine{"OneDrive", "REG_SZ", "\"C:\\O\\OneDrive.exe\" /background"}},
      {"    Health    REG_EXPAND_SZ    %windir%\\health.exe",
       RegValueLine{"Health", "REG_EXPAND_SZ", "%windir%\\health.exe"}},
      {"    Counter    REG_DWORD    0x1", RegValueLine{"Counter", "REG_DWORD", "0x1"}},
      {"    My App    REG_BINARY    ", RegValueLine{"My App", "REG_BINARY", ""}},
      // Only a type word between the column separators splits: one inside a name or a data,
      // with single spaces around it, stays where it is.
      {"    Old REG_SZ tool    REG_SZ    x.exe", RegValueLine{"Old REG_SZ tool", "REG_SZ", "x.exe"}},
      {"    Fix    REG_SZ    reg add HKCU\\X /t REG_SZ /d 1",
       RegValueLine{"Fix", "REG_SZ", "reg add HKCU\\X /t REG_SZ /d 1"}},
      {"    Tool    REG_EXPAND_SZ    x.exe REG_SZ", RegValueLine{"Tool", "REG_EXPAND_SZ", "x.exe REG_SZ"}},
      // An empty name before one word lets the next word try.
      {"    REG_SZ    REG_BINARY    0300", RegValueLine{"REG_SZ", "REG_BINARY", "0300"}},
      {"        REG_SZ    nameless", std::nullopt},
      {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto split = split_reg_value_line(c.line);
    ASSERT_EQ(split.has_value(), c.expected.has_value()) << c.line;
    if (!split) continue;
    EXPECT_EQ(split->name, c.expected->name) << c.line;
    EXPECT_EQ(split->type, c.expected->type) << c.line;
    EXPECT_EQ(split->data, c.expected->data) << c.line;
  }
}

TEST(StartupReaders, ReadsApprovalsByLowerCasedName) {
  const auto approvals = parse_startup_approved(
      "\r\nHKEY_CURRENT_USER\\...\\StartupApproved\\Run\r\n"
      "    Off    REG_BINARY    030000000000000000000000\r\n"
      "    On    REG_BINARY    020000000000000000000000\r\n"
      "    Six    REG_BINARY    06\r\n"
      "    Seven    REG_BINARY    07000000\r\n"
      "    Lower    REG_BINARY    0b00\r\n"
      "    Even    REG_BINARY    0a00\r\n"
      "    Short    REG_BINARY    3\r\n"
      "    Empty    REG_BINARY\r\n"
      "    Text    REG_SZ    zz03\r\n"
      "    MyApp    REG_BINARY    03\r\n"
      "    Twice    REG_BINARY    03\r\n"
      "    TWICE    REG_BINARY    02\r\n"
      "    ÉDITEUR    REG_BINARY    03\r\n");
  const std::map<std::string, bool> expected = {
      {"off", false},  {"on", true},    {"six", true},  {"seven", false}, {"lower", false}, {"even", true},
      {"short", true}, {"empty", true}, {"text", true}, {"myapp", false}, {"twice", true},  {"éditeur", false}};
  const std::map<std::string, bool> read(approvals.begin(), approvals.end());
  EXPECT_EQ(read, expected);
}

TEST(StartupReaders, ReadsBootRecordsNewestFirst) {
  using Records = std::vector<std::pair<std::string, std::uint64_t>>;
  // The older onedrive.exe record loses and a name ending in a backslash gives none, whether
  // the events are broken over lines or each is one line as wevtutil prints them (here in
  // the console's code page 850, as a Brazilian Windows writes them to a pipe).
  const Records expected = {{"onedrive.exe", 2300},
                            {"spotify.exe", 999},
                            {"securityhealthsystray.exe", 120},
                            {"update.exe", 450},
                            {"rtkauduservice64.exe", 3000}};
  for (const std::string name : {"boot-events.xml", "boot-events-one-line.xml"}) {
    Records read;
    for (const auto& record : parse_boot_events(core::tool_output_text(read_fixture(name))))
      read.emplace_back(record.file_name, record.total_ms);
    EXPECT_EQ(read, expected) << name;
  }
}

TEST(StartupReaders, ReadsBootRecordsWhateverTheQuotesAndEntities) {
  const auto records = parse_boot_events(
      "<Event><EventData><Data Name=\"Name\">C:\\Jogos\\Tom &amp; Jerry.exe</Data><Data Name='TotalTime'>&#50;300"
      "</Data></EventData></Event><Event><EventData><Data Name='Name'>a.exe</Data></EventData></Event>"
      "<Event><EventData><Data Name='TotalTime'>10</Data></EventData></Event>");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].file_name, "tom & jerry.exe");
  EXPECT_EQ(records[0].total_ms, 2300u);
  const auto rated = rate_startup_impact("Tom", "\"C:\\Jogos\\Tom & Jerry.exe\"", records);
  EXPECT_EQ(rated.impact, "Alto impacto");
}

TEST(StartupReaders, ReadsOnlyTimesThatAreWholeNumbers) {
  struct Case {
    std::string time;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {{"+42", 42},
                        {"18446744073709551615", 18446744073709551615ULL},
                        {"18446744073709551616", std::nullopt},
                        {" 42", std::nullopt},
                        {"-1", std::nullopt},
                        {"4.2", std::nullopt},
                        {"", std::nullopt}};
  for (const auto& c : cases) {
    // The later readable time of a piece wins; an unreadable one is skipped.
    const std::string events =
        "<Data Name='Name'>App.exe</Data>\n<Data Name='TotalTime'>7</Data>\n"
        "<Data Name='TotalTime'>" +
        c.time + "</Data>";
    const auto records = parse_boot_events(events);
    ASSERT_EQ(records.size(), 1u) << c.time;
    EXPECT_EQ(records[0].total_ms, c.expected.value_or(7)) << c.time;
  }
}

TEST(StartupReaders, RatesImpactByThresholds) {
  const std::pair<std::optional<std::uint64_t>, std::string> cases[] = {
      {std::nullopt, "Não medido"}, {0, "Baixo impacto"},   {299, "Baixo impacto"},
      {300, "Médio impacto"},       {999, "Médio impacto"}, {1000, "Alto impacto"}};
  for (const auto& [time, impact] : cases) EXPECT_EQ(impact_for_time(time), impact);
}

TEST(StartupReaders, MatchesBootRecordsInNameOrCommandAnyCase) {
  const BootTimes records = {{"app.exe", 1500}, {"tool.exe", 200}};
  const auto by_command = rate_startup_impact("Launcher", "\"C:\\Program Files\\APP.EXE\" /x", records);
  EXPECT_EQ(by_command.impact, "Alto impacto");
  EXPECT_EQ(by_command.startup_time_ms, 1500u);
  // Both records occur: the first met is taken.
  EXPECT_EQ(rate_startup_impact("tool.exe", "app.exe", records).startup_time_ms, 1500u);
  const auto unmeasured = rate_startup_impact("Other", "other.exe", records);
  EXPECT_EQ(unmeasured.impact, "Não medido");
  EXPECT_EQ(unmeasured.startup_time_ms, std::nullopt);
}

TEST(StartupReaders, BuildsItemsWithTheirHivesApprovalAndTheOwnEntryLocked) {
  const std::string output =
      "\r\nHKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\r\n"
      "    MYAPP    REG_SZ    C:\\app\\App.exe\r\n"
      "    ondra    REG_SZ    \"C:\\Ondra\\ondra.exe\" --minimized-to-tray\r\n"
      "    Flags    REG_DWORD    0x2\r\n\r\n";
  std::vector<std::string> icon_asks;
  const IconLookup icons = [&](const std::string& command) -> std::optional<std::string> {
    icon_asks.push_back(command);
    if (command.ends_with("App.exe")) return "data:image/png;base64,AA==";
    return std::nullopt;
  };
  const auto items =
      parse_run_entries(output, kMachineRunOrigin, {{"myapp", false}, {"ondra", false}}, {{"app.exe", 300}}, icons);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(to_json(items[0]), core::Json::parse(R"({"name":"MYAPP","command":"C:\\app\\App.exe","origin":"HKLM\\Run",
      "enabled":false,"canChange":true,"unavailableReason":null,"impact":"Médio impacto","startupTimeMs":300,
      "icon":"data:image/png;base64,AA=="})"));
  EXPECT_EQ(items[1].name, "ondra");
  EXPECT_FALSE(items[1].enabled);
  EXPECT_FALSE(items[1].can_change);
  EXPECT_EQ(items[1].unavailable_reason, std::string(kOwnEntryReason));
  EXPECT_EQ(items[2].command, "0x2");
  EXPECT_EQ(items[2].impact, "Não medido");
  EXPECT_EQ(icon_asks.size(), 3u);
}

TEST(StartupReaders, TellsTheOwnEntryByItsExactNameInAnyAsciiCase) {
  EXPECT_TRUE(is_own_startup_entry("Ondra"));
  EXPECT_TRUE(is_own_startup_entry("ONDRA"));
  EXPECT_FALSE(is_own_startup_entry("Ondra "));
  EXPECT_FALSE(is_own_startup_entry("OndraHelper"));
}

// An export file as reg.exe writes it: UTF-16 little-endian after a byte-order mark.
std::string utf16_file(std::string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : core::utf8_to_utf16(text)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST(StartupReaders, ReadsEveryNameOfAnExportExactly) {
  const std::string file = utf16_file(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
      "@=\"C:\\\\default.exe\"\r\n"
      "\"微信\"=\"\\\"C:\\\\Program Files\\\\Tencent\\\\WeChat.exe\\\" -autorun\"\r\n"
      "\"João\"=\"C:\\\\Users\\\\João\\\\a.exe\"\r\n"
      "\"Spotify \"=\"s.exe\"\r\n"
      "\"Say \\\"hi\\\"\"=\"hi.exe\"\r\n"
      "\"Fix\"=\"reg add HKCU\\\\X /t REG_SZ /d 1\"\r\n"
      "\"Health\"=hex(2):25,00,77,00,69,00,6e,00,64,00,69,00,72,00,25,00,5c,00,68,00,\\\r\n"
      "  2e,00,65,00,78,00,65,00,00,00\r\n"
      "\"Count\"=dword:0000002a\r\n"
      "\"Off\"=hex:03,00,00,00,00,c0,89,76,45,3c,da,01\r\n"
      "\"Two\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
      "\"Gone\"=-\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Sub]\r\n"
      "\"Below\"=\"b.exe\"\r\n");
  const auto values = parse_reg_export(reg_export_text(file));
  ASSERT_TRUE(values);
  std::vector<std::tuple<std::string, std::string, std::string>> read;
  for (const auto& value : *values) read.emplace_back(value.name, value.type, value.data);
  using Row = decltype(read)::value_type;
  // The default value ("@") is no named entry, a deletion is no value and the subkey's values
  // belong to another key.
  EXPECT_EQ(read, (std::vector<Row>{
                      Row{"微信", "REG_SZ", "\"C:\\Program Files\\Tencent\\WeChat.exe\" -autorun"},
                      Row{"João", "REG_SZ", "C:\\Users\\João\\a.exe"},
                      Row{"Spotify ", "REG_SZ", "s.exe"},
                      Row{"Say \"hi\"", "REG_SZ", "hi.exe"},
                      Row{"Fix", "REG_SZ", "reg add HKCU\\X /t REG_SZ /d 1"},
                      Row{"Health", "REG_EXPAND_SZ", "%windir%\\h.exe"},
                      Row{"Count", "REG_DWORD", "0x2a"},
                      Row{"Off", "REG_BINARY", "0300000000C08976453CDA01"},
                      Row{"Two", "REG_MULTI_SZ", "a\\0b"},
                  }));
  // UTF-8 with or without its mark reads the same; anything that is no export reads nothing.
  EXPECT_EQ(parse_reg_export(reg_export_text("\xEF\xBB\xBFREGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\X]\r\n\"A\"=\"1\"\r\n"))
                ->front()
                .name,
            "A");
  for (const std::string text : {"", "ERRO: Acesso negado.\r\n", "Windows Registry Editor Version 5.00\r\n\r\n"})
    EXPECT_FALSE(parse_reg_export(reg_export_text(text))) << text;
}

// A string whose text holds a raw line break, as reg.exe writes it, is one value, and every
// entry after it is read, also when the text after the break begins with "[". An export cut
// anywhere inside a value reads as no export, never as a shorter list.
TEST(StartupReaders, LineBreaksInsideAStringHideNoEntry) {
  const std::string head =
      "Windows Registry Editor Version "
      "5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]"
      "\r\n";
  using Row = std::pair<std::string, std::string>;
  const struct {
    const char* what;
    std::string values;
    std::vector<Row> read;
  } cases[] = {
      {"CRLF inside", "\"A\"=\"um\r\ndois\"\r\n\"B\"=\"b.exe\"\r\n", {{"A", "um\r\ndois"}, {"B", "b.exe"}}},
      {"LF inside", "\"A\"=\"um\ndois\"\r\n\"B\"=\"b.exe\"\r\n", {{"A", "um\ndois"}, {"B", "b.exe"}}},
      {"a key's bracket after the break",
       "\"A\"=\"x\r\n[HKEY_LOCAL_MACHINE\\\\Falso]\r\n\\\"B\\\"=\\\"y\"\r\n\"C\"=\"c.exe\"\r\n",
       {{"A", "x\r\n[HKEY_LOCAL_MACHINE\\Falso]\r\n\"B\"=\"y"}, {"C", "c.exe"}}},
      {"a break inside the name",
       "\"Li\r\nnha\"=\"l.exe\"\r\n\"B\"=\"b.exe\"\r\n",
       {{"Li\r\nnha", "l.exe"}, {"B", "b.exe"}}},
      {"two breaks, the last value", "\"A\"=\"1\r\n\r\n2\"\r\n", {{"A", "1\r\n\r\n2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto values = parse_reg_export(reg_export_text(utf16_file(head + c.values)));
    ASSERT_TRUE(values);
    std::vector<Row> read;
    for (const auto& value : *values) read.emplace_back(value.name, value.data);
    EXPECT_EQ(read, c.read);
  }
  const std::string whole = "\"A\"=\"um\r\ndois\"\r\n\"H\"=hex(2):25,00,\\\r\n  00,00\r\n";
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const auto values = parse_reg_export(reg_export_text(utf16_file(head + whole.substr(0, cut))));
    // Cut inside a value, or at the end of a line before its break: no export. Cut right after
    // a line break: the values before it, whole.
    if (!values) continue;
    EXPECT_TRUE(cut == 0 || whole[cut - 1] == '\n') << cut;
    for (const auto& value : *values) {
      EXPECT_EQ(value.name, "A") << cut;
      EXPECT_EQ(value.data, "um\r\ndois") << cut;
    }
  }
  EXPECT_EQ(parse_reg_export(reg_export_text(utf16_file(head + whole)))->size(), 2u);
}

// Events cut at the output cap at any byte: the records read are those of the whole events
// before the cut, each with its own time, never one the cut went through.
TEST(StartupReaders, BootEventsCutAtEveryByteKeepOnlyWholeEvents) {
  std::ifstream in(testing::fixture("boot-events.xml"), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const BootTimes all = parse_boot_events(whole);
  ASSERT_FALSE(all.empty());
  const auto last_start = whole.rfind("<Event");
  ASSERT_NE(last_start, std::string::npos);
  for (std::size_t cut = last_start; cut <= whole.size(); ++cut) {
    core::ChildOutput run;
    run.exit_code = 0;
    run.stdout_bytes = whole.substr(0, cut);
    run.output_cut = true;
    for (const auto& record : parse_boot_events(whole_boot_events(run))) {
      const auto same = std::find_if(all.begin(), all.end(),
                                     [&](const BootRecord& known) { return known.file_name == record.file_name; });
      ASSERT_NE(same, all.end()) << cut;
      EXPECT_EQ(record.total_ms, same->total_ms) << cut << " " << record.file_name;
    }
  }
}

TEST(StartupReaders, FindsTheEntryByItsExactNameOrItsOnlyMatchInAnyCase) {
  const std::vector<ExportedValue> entries = {{"OneDrive", "REG_SZ", "o.exe"}, {"Spotify ", "REG_SZ", "s.exe"},
                                              {"ÉDITEUR", "REG_SZ", "e.exe"},  {"Twice", "REG_SZ", "1.exe"},
                                              {"TWICE", "REG_SZ", "2.exe"},    {"João", "REG_SZ", "j.exe"}};
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"OneDrive", "OneDrive"}, {"onedrive", "OneDrive"}, {"éditeur", "ÉDITEUR"},
      {"Twice", "Twice"},       {"twice", std::nullopt},  {"Spotify", std::nullopt},
      {"Joao", std::nullopt},   {"Jo?o", std::nullopt},   {"(Padrão)", std::nullopt}};
  for (const auto& [asked, found] : cases) {
    const auto entry = find_exported_entry(entries, asked);
    EXPECT_EQ(entry ? std::optional(entry->name) : std::nullopt, found) << asked;
  }
}

// ------------------------------------------------------------------ the count that never waits

// Holds the refreshes posted to it instead of running them, like a pool that never gets to
// them (or tools that never answer).
struct HeldRefreshes {
  std::deque<std::function<void()>> jobs;
  StartupCounter::Post post() {
    return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
  }
};

TEST(StartupCount, AnswersTheLastCountAtOnceAndRefreshesInTheBackground) {
  HeldRefreshes held;
  StartupCounter counter(held.post());
  int refreshes = 0;
  const core::Instant start = core::monotonic_now();
  const auto refresh_to = [&](std::size_t items) {
    return [&, items] {
      ++refreshes;
      counter.record(items, start);
    };
  };
  // No count yet: 0 at once, one refresh posted and not awaited; a second reader meanwhile
  // starts no second refresh.
  EXPECT_EQ(counter.count(3500ms, refresh_to(6), start), 0u);
  EXPECT_EQ(counter.count(3500ms, refresh_to(6), start), 0u);
  ASSERT_EQ(held.jobs.size(), 1u);
  EXPECT_EQ(refreshes, 0);
  held.jobs.front()();
  held.jobs.pop_front();
  EXPECT_EQ(refreshes, 1);

  // Fresh: answered without a refresh; older than the interval: the old count, and a refresh.
  EXPECT_EQ(counter.count(3500ms, refresh_to(7), start + 3499ms), 6u);
  EXPECT_TRUE(held.jobs.empty());
  EXPECT_EQ(counter.count(3500ms, refresh_to(7), start + 3500ms), 6u);
  ASSERT_EQ(held.jobs.size(), 1u);
  held.jobs.front()();
  held.jobs.pop_front();
  EXPECT_EQ(counter.count(3500ms, refresh_to(7), start), 7u);

  // A change marks it stale: still answered, refreshed behind.
  counter.mark_stale();
  EXPECT_EQ(counter.count(3500ms, refresh_to(8), start), 7u);
  EXPECT_EQ(held.jobs.size(), 1u);
}

TEST(StartupCount, ARefreshThatFailsLetsTheNextReaderTryAgain) {
  HeldRefreshes held;
  StartupCounter counter(held.post());
  const core::Instant now = core::monotonic_now();
  EXPECT_EQ(counter.count(
                3500ms, [] { throw std::runtime_error("sem ferramentas"); }, now),
            0u);
  ASSERT_EQ(held.jobs.size(), 1u);
  held.jobs.front()();
  held.jobs.pop_front();
  EXPECT_EQ(counter.count(
                3500ms, [] {}, now),
            0u);
  EXPECT_EQ(held.jobs.size(), 1u);

  StartupCounter no_pool([](std::function<void()>) { throw std::runtime_error("sem threads"); });
  EXPECT_EQ(no_pool.count(
                3500ms, [] {}, now),
            0u);
  EXPECT_EQ(no_pool.count(
                3500ms, [] {}, now),
            0u);
}

TEST_F(StartupTools, EveryCollectionRecordsTheCount) {
  FakeTools tools;
  const auto items = collect_startup_items(nullptr);
  ASSERT_TRUE(items) << items.error();
  // The process-wide counter took the list's size; while fresh it answers without a run.
  EXPECT_EQ(startup_item_count_without_waiting(nullptr, 1h), items->size());
  EXPECT_EQ(tools.runs().size(), 5u);
}

TEST_F(StartupTools, AToolNotFoundIsNotTriedAgainUntilTheSearchPathOrTheEntriesChange) {
  FakeTools tools;
  const fs::path folder = tools.root() / "bin";
  fs::create_directories(folder);
  tools.set("PATH", folder.string() + ":/usr/bin:/bin");
  // A tool that is not there is no empty list: the list says why it could not be read.
  EXPECT_TRUE(collect_startup_items(nullptr).error().starts_with("Não foi possível executar o reg.exe: "));

  // The tools appear where they were looked for; the list's ten seconds have passed.
  for (const char* tool : {"reg.exe", "wevtutil.exe"})
    fs::create_symlink(fs::path(SERVICES_FAKE_TOOLS) / tool, folder / tool);
  const auto expire_list = [] { startup_cache_put({}, core::monotonic_now() - 11s); };
  expire_list();
  EXPECT_FALSE(collect_startup_items(nullptr));
  EXPECT_TRUE(tools.runs().empty());

  // Another search path is looked through anew.
  tools.set("PATH", folder.string() + ":/bin:/usr/bin");
  expire_list();
  EXPECT_FALSE(collect_startup_items(nullptr)->empty());
  EXPECT_EQ(tools.runs().size(), 5u);

  // So is the same one after a change of the entries.
  tools.set("PATH", folder.string() + ":/usr/bin:/bin");
  startup_cache_clear();
  EXPECT_FALSE(collect_startup_items(nullptr)->empty());
  EXPECT_EQ(tools.runs().size(), 10u);
}

// ------------------------------------------------------------------ the StartupApproved value

TEST(StartupApprovedValue, StampsASwitchOffWithTheWholeSecond) {
  EXPECT_EQ(bytes_to_hex_upper(startup_approved_value(false, kNewYear2024 + 5'678'901)), "0300000000C08976453CDA01");
  EXPECT_EQ(bytes_to_hex_upper(startup_approved_value(false, 0)), "030000000000000000000000");
  EXPECT_EQ(bytes_to_hex_upper(startup_approved_value(true, kNewYear2024)), "020000000000000000000000");
}

TEST(StartupApprovedValue, ReadsTheStateFromTheFirstHexToken) {
  const std::string head = "\r\nHKEY_CURRENT_USER\\Software\\StartupApproved\\Run\r\n    Ondra    REG_BINARY    ";
  const std::pair<std::string, bool> cases[] = {{"020000000000000000000000", true},
                                                {"06", true},
                                                {"030000000000000000000000", false},
                                                {"07", false},
                                                {"0a00", true},
                                                {"0B00", false},
                                                {"", true}};
  for (const auto& [data, enabled] : cases) EXPECT_EQ(startup_query_enabled(head + data + "\r\n"), enabled) << data;
}

// ------------------------------------------------------------------ the own autostart entry

TEST_F(StartupTools, RegistersSwitchesOffAndReadsBack) {
  FakeTools tools;
  EXPECT_EQ(to_json(query_startup_registration()), core::Json::parse(R"({"enabled":false,"command":null})"));
  EXPECT_EQ(runs_of(tools, "reg.exe").size(), 1u);  // no switch query without the entry

  auto on = apply_startup_registration(true, fixed_host(kNewYear2024));
  ASSERT_TRUE(on.ok()) << on.error();
  EXPECT_TRUE(on->enabled);
  ASSERT_TRUE(on->command);
  EXPECT_NE(on->command->find("Ondra    REG_SZ    \"C:\\Apps\\Tool\\tool.exe\" --minimized-to-tray"), std::string::npos)
      << *on->command;
  auto runs = runs_of(tools, "reg.exe");
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[1], (Args{"add", std::string(kUserRunKey), "/v", "Ondra", "/t", "REG_SZ", "/d",
                           "\"C:\\Apps\\Tool\\tool.exe\" --minimized-to-tray", "/f"}));
  EXPECT_EQ(runs[2], approved_write(kUserApproved, "Ondra", "020000000000000000000000"));
  EXPECT_EQ(runs[3], (Args{"query", std::string(kUserRunKey), "/v", "Ondra"}));
  EXPECT_EQ(runs[4], (Args{"query", kUserApproved, "/v", "Ondra"}));

  auto off = apply_startup_registration(false, fixed_host(kNewYear2024 + 5'678'901));
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(off->command, on->command);
  runs = runs_of(tools, "reg.exe");
  ASSERT_EQ(runs.size(), 8u);  // the switch only, then the read-back
  EXPECT_EQ(runs[5], approved_write(kUserApproved, "Ondra", "0300000000C08976453CDA01"));

  const auto items = *collect_startup_items(nullptr);
  const auto own = find_startup_item(items, "ondra", kUserRunOrigin);
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->enabled);
  EXPECT_FALSE(own->can_change);
}

TEST_F(StartupTools, ReportsEachFailedWriteWithItsText) {
  FakeTools tools;
  tools.set("FAKE_REG_ADD_EXIT", "1");
  tools.set("FAKE_REG_ADD_ERR", tools.write("refused.txt", "\r\n\r\nERRO: Acesso negado.\r\n\r\n"));
  EXPECT_EQ(apply_startup_registration(true, fixed_host(kNewYear2024)).error(),
            "O Windows recusou o registro de inicialização: ERRO: Acesso negado.");
  EXPECT_EQ(apply_startup_registration(false, fixed_host(kNewYear2024)).error(),
            "O Windows recusou a atualização de StartupApproved: ERRO: Acesso negado.");
  tools.unset("FAKE_REG_ADD_ERR");
  EXPECT_EQ(apply_startup_registration(true, fixed_host(kNewYear2024)).error(),
            "O Windows recusou o registro de inicialização: ");

  StartupHost lost = fixed_host(kNewYear2024);
  lost.executable_path = []() -> core::Result<std::string> { return core::fail("arquivo não encontrado"); };
  EXPECT_EQ(apply_startup_registration(true, lost).error(),
            "Não foi possível localizar o executável do Ondra: arquivo não encontrado");
}

TEST_F(StartupTools, ReadsTheEntryAndRefusalsInTheConsoleCodePage) {
  // reg.exe on a Brazilian Windows prints in code page 850: a profile folder "João" reaches
  // the pipe as "Jo\xC6o".
  FakeTools tools;
  const auto seed = tools.root() / "seed-850";
  std::filesystem::create_directories(seed);
  std::ofstream(seed / "HKCU_Software_Microsoft_Windows_CurrentVersion_Run", std::ios::binary)
      << "Ondra\tREG_SZ\t\"C:\\Users\\Jo\xC6o\\Ondra\\ondra.exe\" --minimized-to-tray\n";
  std::ofstream(seed / "HKCU_Software_Microsoft_Windows_CurrentVersion_Explorer_StartupApproved_Run", std::ios::binary)
      << "Ondra\tREG_BINARY\t0300000000C08976453CDA01\n";
  tools.set("FAKE_REG_SEED", seed.string());
  const auto registration = query_startup_registration();
  EXPECT_FALSE(registration.enabled);
  ASSERT_TRUE(registration.command);
  EXPECT_EQ(*registration.command,
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\r\n"
            "    Ondra    REG_SZ    \"C:\\Users\\João\\Ondra\\ondra.exe\" --minimized-to-tray");

  tools.set("FAKE_REG_ADD_EXIT", "1");
  tools.set("FAKE_REG_ADD_ERR", tools.write("refused-850.txt", "ERRO: Par\x83metro inv\xA0lido.\r\n"));
  EXPECT_EQ(apply_startup_registration(false, fixed_host(kNewYear2024)).error(),
            "O Windows recusou a atualização de StartupApproved: ERRO: Parâmetro inválido.");
}

TEST_F(StartupTools, WithoutRegExeNothingIsRegistered) {
  FakeTools absent(false);
  EXPECT_FALSE(query_startup_registration().enabled);
  const auto on = apply_startup_registration(true, fixed_host(kNewYear2024));
  EXPECT_TRUE(on.error().starts_with("Não foi possível registrar a inicialização: ")) << on.error();
  const auto off = apply_startup_registration(false, fixed_host(kNewYear2024));
  EXPECT_TRUE(off.error().starts_with("Não foi possível atualizar StartupApproved: ")) << off.error();
  EXPECT_TRUE(collect_startup_items(nullptr).error().starts_with("Não foi possível executar o reg.exe: "));
}

TEST_F(StartupTools, AToolThatHangsIsCutOffAtItsDeadline) {
  FakeTools tools;
  tools.set("FAKE_REG_HANG", "1");
  const auto run = run_startup_tool("reg.exe", {"query", std::string(kUserRunKey)}, 200ms);
  EXPECT_EQ(run.error(), "o reg.exe não respondeu a tempo");
}

// ------------------------------------------------------------------ inventory and switch

TEST_F(StartupTools, ListsBothHivesWithApprovalAndImpact) {
  FakeTools tools;
  const auto items = *collect_startup_items(nullptr);
  std::vector<std::tuple<std::string, std::string, bool, std::string, std::optional<std::uint64_t>>> seen;
  for (const auto& item : items)
    seen.emplace_back(item.origin, item.name, item.enabled, item.impact, item.startup_time_ms);
  using Row = decltype(seen)::value_type;
  EXPECT_EQ(seen, (std::vector<Row>{
                      Row{"HKCU\\Run", "OneDrive", true, "Alto impacto", 2300},
                      Row{"HKCU\\Run", "Spotify", false, "Médio impacto", 999},
                      Row{"HKCU\\Run", "Discord", true, "Médio impacto", 450},
                      Row{"HKLM\\Run", "SecurityHealth", true, "Baixo impacto", 120},
                      Row{"HKLM\\Run", "RtkAudUService", true, "Alto impacto", 3000},
                      Row{"HKLM\\Run", "Spotify", true, "Médio impacto", 999},
                  }));
  EXPECT_EQ(items[0].command, "\"C:\\Users\\ana\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe\" /background");
  EXPECT_EQ(items[3].command, "%windir%\\system32\\SecurityHealthSystray.exe");

  // The five runs happen at the same time, so they reach the log in no fixed order. Each key
  // is exported into a fresh folder of its own in the data folder, under a name nobody knew
  // beforehand; the folder is gone once the file was read.
  auto runs = tools.runs();
  std::set<fs::path> folders;
  for (auto& run : runs) {
    if (run.size() != 5 || run[1] != "export") continue;
    const fs::path folder = fs::path(run[3]).parent_path();
    EXPECT_EQ(folder.parent_path(), core::app_data_dir()) << run[3];
    EXPECT_TRUE(folder.filename().string().starts_with("reg-export-")) << run[3];
    EXPECT_FALSE(fs::exists(folder)) << run[3];
    folders.insert(folder);
    run[3] = "FILE";
  }
  EXPECT_EQ(folders.size(), 4u);
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<Args>{
                      {"reg.exe", "export", kUserApproved, "FILE", "/y"},
                      {"reg.exe", "export", std::string(kUserRunKey), "FILE", "/y"},
                      {"reg.exe", "export", kMachineApproved, "FILE", "/y"},
                      {"reg.exe", "export", kMachineRun, "FILE", "/y"},
                      {"wevtutil.exe", "qe", "Microsoft-Windows-Diagnostics-Performance/Operational",
                       "/q:*[System[(EventID=101 or EventID=102 or EventID=103 or EventID=107 or EventID=108)]]",
                       "/c:50", "/rd:true", "/f:RenderedXml"},
                  }));
}

TEST_F(StartupTools, RunsTheFiveToolsAtTheSameTime) {
  FakeTools tools;
  // Each run waits until all five have started: runs made one after another would each be
  // cut off at the budget and the list would come back empty.
  tools.set("FAKE_TOOL_BARRIER", (tools.root() / "barrier").string() + ":5");
  const auto items = *collect_startup_items(nullptr, 60s);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].impact, "Alto impacto");
  EXPECT_FALSE(items[1].enabled);
}

TEST_F(StartupTools, AHungToolCostsOnlyItsPartWithinTheBudget) {
  struct Case {
    std::string hang;
    std::chrono::milliseconds budget;
    std::size_t items;
    std::string impact;
  };
  // A hung tool is the only one that can miss the budget: with the registry hung the list
  // cannot be read however long the budget, and says so; with the event log hung the budget
  // is long enough for the registry's fakes on any machine (the hung one costs all of it).
  const Case cases[] = {{"FAKE_REG_HANG", 300ms, 0, ""}, {"FAKE_WEVTUTIL_HANG", 30s, 6, "Não medido"}};
  for (const auto& c : cases) {
    startup_cache_clear();
    FakeTools tools;
    tools.set(c.hang, "1");
    const auto items = collect_startup_items(nullptr, c.budget);
    if (c.items == 0) {
      ASSERT_FALSE(items);
      EXPECT_TRUE(items.error().starts_with("O reg.exe não exportou HK")) << items.error();
      EXPECT_TRUE(items.error().ends_with(" a tempo")) << items.error();
      continue;
    }
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), c.items) << c.hang;
    for (const auto& item : *items) EXPECT_EQ(item.impact, c.impact) << c.hang << " " << item.name;
  }
}

// Every way the export of a Run key fails is the list's failure with its reason, never an
// empty list; a key that does not exist is a key without entries.
TEST_F(StartupTools, AFailedExportIsAFailedListWithItsReason) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::optional<std::string> starts;  // the reason's beginning; none: the list is read
    std::size_t items;
  };
  FakeTools scratch;
  const std::string refused_850 = scratch.write("refused-850.txt", "ERRO: Acesso negado.\r\n");
  const std::string refused_en = scratch.write("refused-en.txt", "ERROR: Access is denied.\r\n");
  const std::string missing = scratch.write("missing.txt",
                                            "ERRO: o sistema não conseguiu localizar a chave ou o valor do Registro "
                                            "especificado.\r\n");
  const std::string missing_en =
      scratch.write("missing-en.txt", "ERROR: The system was unable to find the specified registry key or value.\r\n");
  const std::string user_run = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const Case cases[] = {
      {"refused, pt-BR",
       {{"FAKE_REG_EXPORT_EXIT", "1"}, {"FAKE_REG_EXPORT_ERR", refused_850}},
       "O reg.exe não exportou " + user_run + ": ERRO: Acesso negado.",
       0},
      {"refused, en",
       {{"FAKE_REG_EXPORT_EXIT", "1"}, {"FAKE_REG_EXPORT_ERR", refused_en}},
       "O reg.exe não exportou " + user_run + ": ERROR: Access is denied.",
       0},
      {"refused without a word",
       {{"FAKE_REG_EXPORT_EXIT", "5"}},
       "O reg.exe não exportou " + user_run + ": código de saída 5",
       0},
      {"a file cut short",
       {{"FAKE_REG_EXPORT_CUT", "1"}},
       "A exportação de " + user_run + " não é um arquivo do registro inteiro",
       0},
      {"the data folder cannot be made",
       {{"LOCALAPPDATA", (scratch.root() / "refused-850.txt" / "local").string()}},
       "A pasta de dados não pôde ser criada para ler " + user_run + ": ",
       0},
      // Controls: keys that do not exist hold no entries, in either language.
      {"no such keys, pt-BR", {{"FAKE_REG_EXPORT_EXIT", "1"}, {"FAKE_REG_EXPORT_ERR", missing}}, std::nullopt, 0},
      {"no such keys, en", {{"FAKE_REG_EXPORT_EXIT", "1"}, {"FAKE_REG_EXPORT_ERR", missing_en}}, std::nullopt, 0},
      {"a whole export", {}, std::nullopt, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startup_cache_clear();
    FakeTools tools;
    for (const auto& [name, value] : c.environment) tools.set(name, value);
    const auto items = collect_startup_items(nullptr);
    if (c.starts) {
      ASSERT_FALSE(items);
      EXPECT_TRUE(items.error().starts_with(*c.starts)) << items.error();
      continue;
    }
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(items->size(), c.items);
  }
}

// A switch whose Run key cannot be exported writes nothing and says why.
TEST_F(StartupTools, ASwitchWhoseKeyCannotBeReadSaysWhy) {
  FakeTools tools;
  tools.set("FAKE_REG_EXPORT_EXIT", "1");
  tools.set("FAKE_REG_EXPORT_ERR", tools.write("refused.txt", "ERRO: Acesso negado.\r\n"));
  const auto answer = toggle_startup_item("Discord", "HKCU\\Run", false, nullptr,
                                          [] { return core::Result<std::uint64_t>(kNewYear2024); });
  EXPECT_EQ(answer.error(), std::string(kStartupNamesUnread) + " O reg.exe não exportou " + std::string(kUserRunKey) +
                                ": ERRO: Acesso negado.");
  for (const auto& run : tools.runs()) EXPECT_NE(run.at(1), "add");
}

// reg.exe writes its export with overwrite on, so it writes only into a folder made for that
// export alone, private to the user, under a name nobody knew; a link planted at the names
// an export once used leads it nowhere, and the folder is gone afterwards.
TEST_F(StartupTools, TheExportIsWrittenOnlyIntoAFreshPrivateFolder) {
  FakeTools tools;
  const fs::path data = core::app_data_dir();
  fs::create_directories(data);
  const fs::path outside = tools.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "precious.txt") << "dados do usuário";
  for (int n = 1; n <= 8; ++n)
    fs::create_symlink(outside / "precious.txt",
                       data / ("reg-export-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".reg"));
  fs::create_directory_symlink(outside, data / "reg-export-XXXXXX");
  const auto before = test_support::tree_state(outside);
  const auto links_before = test_support::tree_state(data);
  ASSERT_TRUE(collect_startup_items(nullptr));
  EXPECT_TRUE(test_support::changed_entries(before, test_support::tree_state(outside)).empty());
  EXPECT_TRUE(test_support::changed_entries(links_before, test_support::tree_state(data)).empty());
  std::ifstream noted(tools.root() / "state" / "export-folders");
  std::string mode, folder;
  std::set<std::string> folders;
  while (noted >> mode >> folder) {
    EXPECT_EQ(mode, "700") << folder;
    EXPECT_FALSE(fs::exists(folder)) << folder;
    folders.insert(folder);
  }
  EXPECT_EQ(folders.size(), 4u);
}

TEST_F(StartupTools, ReadsTheEventsAsTheRealToolPrintsThem) {
  FakeTools tools;
  tools.set("FAKE_WEVTUTIL_OUT", testing::fixture("boot-events-one-line.xml"));
  const auto items = *collect_startup_items(nullptr);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].name, "OneDrive");
  EXPECT_EQ(items[0].impact, "Alto impacto");
  EXPECT_EQ(items[0].startup_time_ms, 2300u);
  EXPECT_EQ(items[4].impact, "Alto impacto");
}

TEST_F(StartupTools, AFailingEventLogLeavesEveryEntryUnmeasured) {
  FakeTools tools;
  tools.set("FAKE_WEVTUTIL_EXIT", "5");
  const auto items = collect_startup_items(nullptr);
  ASSERT_TRUE(items) << items.error();
  for (const auto& item : *items) EXPECT_EQ(item.impact, "Não medido") << item.name;
}

TEST_F(StartupTools, KeepsTheListForTenSecondsUntilASwitch) {
  FakeTools tools;
  const auto first = *collect_startup_items(nullptr);
  const auto second = *collect_startup_items(nullptr);
  EXPECT_EQ(second.size(), first.size());
  EXPECT_EQ(tools.runs().size(), 5u);

  ASSERT_TRUE(toggle_startup_item("Discord", "HKCU\\Run", false, nullptr, [] {
                return core::Result<std::uint64_t>(kNewYear2024);
              }).ok());
  EXPECT_EQ(tools.runs().size(), 12u);  // the entry's key read exactly, the write and a fresh collection

  const auto stored = core::monotonic_now();
  startup_cache_put(first, stored);
  EXPECT_TRUE(startup_cache_get(stored + 9999ms));
  EXPECT_FALSE(startup_cache_get(stored + 10s));
  EXPECT_TRUE(startup_cache_get(stored - 1s));  // a clock before the store cannot age it

  // A collection that began before a change does not store what it read then.
  const auto began = startup_cache_generation();
  startup_cache_clear();
  startup_cache_put(first, stored, began);
  EXPECT_FALSE(startup_cache_get(stored));
}

TEST_F(StartupTools, SwitchesOneEntryInTheHiveOfItsOrigin) {
  FakeTools tools;
  const auto at_new_year = [] { return core::Result<std::uint64_t>(kNewYear2024 + 5'678'901); };
  auto off = toggle_startup_item("ONEDRIVE", "HKCU\\Run", false, nullptr, at_new_year);
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_EQ(off->name, "OneDrive");
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(off->impact, "Alto impacto");
  // The value written is named as the entry is, not as it was asked for.
  EXPECT_EQ(writes_of(tools),
            (std::vector<Args>{approved_write(kUserApproved, "OneDrive", "0300000000C08976453CDA01")}));

  auto on = toggle_startup_item("Spotify", "HKLM\\Run", true, nullptr, at_new_year);
  ASSERT_TRUE(on.ok()) << on.error();
  EXPECT_EQ(writes_of(tools).back(), approved_write(kMachineApproved, "Spotify", "020000000000000000000000"));
  const auto items = *collect_startup_items(nullptr);
  EXPECT_FALSE(find_startup_item(items, "Spotify", "HKCU\\Run")->enabled);
  EXPECT_TRUE(find_startup_item(items, "Spotify", "HKLM\\Run")->enabled);

  // No entry is named " Spotify": nothing is written under that name.
  EXPECT_EQ(toggle_startup_item(" Spotify", "HKCU\\Run", false, nullptr, at_new_year).error(),
            "A entrada \" Spotify\" não existe em HKCU\\Run; nada foi alterado.");
  EXPECT_EQ(writes_of(tools).size(), 2u);
}

// A Run key with names that code page 437 cannot carry, one with a trailing space, a default
// value and a data that holds a type word; nothing switched off yet.
struct ForeignNames {
  explicit ForeignNames(FakeTools& tools) {
    const auto seed = tools.root() / "seed-foreign";
    fs::create_directories(seed);
    std::ofstream(seed / "HKCU_Software_Microsoft_Windows_CurrentVersion_Run", std::ios::binary)
        << "微信\tREG_SZ\t\"C:\\Program Files\\Tencent\\WeChat\\WeChat.exe\" -autorun\n"
        << "João\tREG_SZ\tC:\\Users\\João\\app.exe\n"
        << "Spotify \tREG_SZ\ts.exe\n"
        << "\tREG_SZ\tC:\\default.exe\n"
        << "Fix\tREG_SZ\treg add HKCU\\X /t REG_SZ /d 1\n";
    std::ofstream(seed / "HKCU_Software_Microsoft_Windows_CurrentVersion_Explorer_StartupApproved_Run",
                  std::ios::binary);
    tools.set("FAKE_REG_SEED", seed.string());
    tools.set("FAKE_REG_CODE_PAGE", "437");
  }
};

TEST_F(StartupTools, ListsAndSwitchesNamesTheConsoleCodePageCannotCarry) {
  FakeTools tools;
  ForeignNames seeded(tools);
  // What the pipe would have carried: best-fit letters, question marks, the trailing space lost.
  const auto query = run_startup_tool("reg.exe", {"query", std::string(kUserRunKey)}, 10s);
  ASSERT_TRUE(query.ok()) << query.error();
  const std::string piped(query->stdout_bytes.begin(), query->stdout_bytes.end());
  EXPECT_NE(piped.find("    Joao    REG_SZ"), std::string::npos) << piped;
  EXPECT_NE(piped.find("    ??    REG_SZ"), std::string::npos) << piped;

  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& item : startup_list()) listed.emplace_back(item.name, item.command);
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                        {"微信", "\"C:\\Program Files\\Tencent\\WeChat\\WeChat.exe\" -autorun"},
                        {"João", "C:\\Users\\João\\app.exe"},
                        {"Spotify ", "s.exe"},
                        {"Fix", "reg add HKCU\\X /t REG_SZ /d 1"}}));

  const auto clock = [] { return core::Result<std::uint64_t>(kNewYear2024); };
  for (const std::string name : {"微信", "João", "Spotify ", "Fix"}) {
    const auto before = writes_of(tools).size();
    const auto off = toggle_startup_item(name, "HKCU\\Run", false, nullptr, clock);
    ASSERT_TRUE(off.ok()) << name << ": " << off.error();
    EXPECT_EQ(off->name, name);
    EXPECT_FALSE(off->enabled) << name;
    const auto writes = writes_of(tools);
    ASSERT_EQ(writes.size(), before + 1) << name;
    EXPECT_EQ(writes.back(), approved_write(kUserApproved, name, "0300000000C08976453CDA01"));
  }
  for (const auto& item : startup_list()) EXPECT_FALSE(item.enabled) << item.name;
}

TEST_F(StartupTools, NeverWritesANameThatIsNoEntrysOwn) {
  FakeTools tools;
  ForeignNames seeded(tools);
  const auto clock = [] { return core::Result<std::uint64_t>(kNewYear2024); };
  // The names the pipe shows, the default value under its displayed names, and a name
  // without the entry's trailing space.
  for (const std::string name : {"Joao", "??", "(Padrão)", "(Default)", "Spotify", "Discord"})
    EXPECT_EQ(toggle_startup_item(name, "HKCU\\Run", false, nullptr, clock).error(),
              "A entrada \"" + name + "\" não existe em HKCU\\Run; nada foi alterado.");
  // A Run key that does not exist holds no entry to switch.
  EXPECT_EQ(toggle_startup_item("João", "HKLM\\Run", false, nullptr, clock).error(),
            "A entrada \"João\" não existe em HKLM\\Run; nada foi alterado.");
  EXPECT_TRUE(writes_of(tools).empty());
}

TEST_F(StartupTools, AWriteTheListDoesNotShowTakenIsNoSuccess) {
  FakeTools tools;
  tools.set("FAKE_REG_ADD_IGNORED", "1");
  const auto answer = toggle_startup_item("Discord", "HKCU\\Run", false, nullptr,
                                          [] { return core::Result<std::uint64_t>(kNewYear2024); });
  EXPECT_EQ(answer.error(), "O Windows não aplicou a alteração de \"Discord\".");
  EXPECT_TRUE(find_startup_item(startup_list(), "Discord", "HKCU\\Run")->enabled);
}

bool eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::size_t exports_of(const FakeTools& tools, std::string_view key_part) {
  std::size_t count = 0;
  for (const auto& run : runs_of(tools, "reg.exe"))
    if (run.size() > 1 && run[0] == "export" && run[1].find(key_part) != std::string::npos) ++count;
  return count;
}

// Many collections at once against slow tools: each tool runs once between them.
TEST_F(StartupTools, ConcurrentCollectionsRunTheToolsOnce) {
  constexpr std::size_t kCallers = 16;
  FakeTools tools;
  tools.set("FAKE_TOOL_GATE", (tools.root() / "gate").string());
  tools.set("FAKE_REG_GATED", "Run");
  std::vector<std::future<std::vector<StartupItem>>> answers;
  for (std::size_t i = 0; i < kCallers; ++i)
    answers.push_back(std::async(std::launch::async, [] { return *collect_startup_items(nullptr, 60s); }));
  ASSERT_TRUE(eventually([&] { return startup_cache_joined() == kCallers - 1; }));
  tools.write("gate", "");
  for (auto& answer : answers) EXPECT_EQ(answer.get().size(), 6u);
  EXPECT_EQ(tools.runs().size(), 5u);
}

// A collection that read the approvals before a switch and ended after it is neither
// answered nor kept.
TEST_F(StartupTools, AListBegunBeforeASwitchIsNotShownAfterIt) {
  FakeTools tools;
  tools.set("FAKE_TOOL_GATE", (tools.root() / "gate").string());
  tools.set("FAKE_REG_GATED", "StartupApproved");
  auto early = std::async(std::launch::async, [] { return *collect_startup_items(nullptr, 60s); });
  ASSERT_TRUE(eventually([&] { return exports_of(tools, "StartupApproved") == 2; }));
  auto off = std::async(std::launch::async, [] {
    return toggle_startup_item("Discord", "HKCU\\Run", false, nullptr,
                               [] { return core::Result<std::uint64_t>(kNewYear2024); });
  });
  ASSERT_TRUE(eventually([&] { return exports_of(tools, "StartupApproved") == 4; }));  // the switch's own list
  tools.write("gate", "");
  const auto switched = off.get();
  ASSERT_TRUE(switched.ok()) << switched.error();
  EXPECT_FALSE(find_startup_item(early.get(), "Discord", "HKCU\\Run")->enabled);
  EXPECT_FALSE(find_startup_item(startup_list(), "Discord", "HKCU\\Run")->enabled);
}

TEST_F(StartupTools, RefusesBadRequestsBeforeAnyWrite) {
  FakeTools tools;
  const auto clock = [] { return core::Result<std::uint64_t>(kNewYear2024); };
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"ONDRA", "nowhere", "O autostart do Ondra é gerenciado pela Visão geral"},
      {"", "HKCU\\Run", "Nome de entrada inválido"},
      {"My \"App\"", "HKCU\\Run", "Nome de entrada inválido"},
      {"Spotify", "hkcu\\run", "Origem de inicialização inválida"},
      {"Spotify", "HKCU\\Run ", "Origem de inicialização inválida"},
      // A name read from output that did not decode is not the name in the registry.
      {"Atualiza\xEF\xBF\xBD\xEF\xBF\xBDo", "HKCU\\Run", "Nome de entrada inválido"},
  };
  for (const auto& [name, origin, text] : cases)
    EXPECT_EQ(toggle_startup_item(name, origin, false, nullptr, clock).error(), text) << name << " " << origin;
  const auto before_1970 = [] {
    return core::Result<std::uint64_t>(core::fail("a hora do sistema é anterior a 1970-01-01"));
  };
  EXPECT_EQ(toggle_startup_item("Spotify", "HKCU\\Run", false, nullptr, before_1970).error(),
            "Relógio do sistema inválido: a hora do sistema é anterior a 1970-01-01");
  EXPECT_TRUE(tools.runs().empty());

  tools.set("FAKE_REG_ADD_EXIT", "1");
  EXPECT_EQ(toggle_startup_item("Spotify", "HKLM\\Run", true, nullptr, clock).error(), "");
  tools.set("FAKE_REG_ADD_ERR", tools.write("denied.txt", "ERRO: Acesso negado.\r\n"));
  EXPECT_EQ(toggle_startup_item("Spotify", "HKLM\\Run", true, nullptr, clock).error(), "ERRO: Acesso negado.");
}

TEST_F(StartupTools, WithoutRegExeTheSwitchSaysWhy) {
  FakeTools absent(false);
  const auto answer = toggle_startup_item("Spotify", "HKCU\\Run", true, nullptr, system_file_time);
  EXPECT_TRUE(answer.error().starts_with("Não foi possível alterar a inicialização: ")) << answer.error();
}

}  // namespace
}  // namespace ondra::services
