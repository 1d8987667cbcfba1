/*
 * Checks the reading of Windows services from the text of one line up to whole operations. The
 * first tests hand made-up output straight to the parsing, labelling and sorting functions,
 * without starting a program. The later ones go through FakeTools, whose FAKE_ variables choose
 * what powershell.exe and sc.exe print, how they end and whether they hang or wait. The services
 * cache is shared by the whole process, so tests that touch it clear it before and after. The
 * concurrent tests hold the tools at a gate file and open it only once the callers are where they
 * should be.
 */
#include "services/services.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/code_pages.hpp"
#include "fake_tools.hpp"

namespace ondra::services {
namespace {

using namespace std::chrono_literals;
using testing::FakeTools;
using testing::fixture;

// A lookup that finds no icon, for tests where icons play no part.
const IconLookup kNoIcons = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };

// A child process that ended by itself with this code and output. The marks for a timeout and for
// cut output keep their defaults, and tests that need them set them on the result.
core::ChildOutput finished(int code, std::string out, std::string err = {}) {
  core::ChildOutput run;
  run.exit_code = code;
  run.stdout_bytes = std::move(out);
  run.stderr_bytes = std::move(err);
  return run;
}

// Only a guard against a hang turning into a test that never ends; no speed is asserted.
constexpr auto kHangGuard = 30s;

// Asks the condition again after pauses of 5 ms until it holds or the guard runs out. It gives
// false instead of failing, so callers wrap it in ASSERT_TRUE. The condition is called many times
// and must not change what it looks at.
template <class Condition>
bool eventually(Condition condition) {
  // The steady clock is used because a change of the system's time must neither end the wait early
  // nor stretch it.
  const auto end = std::chrono::steady_clock::now() + kHangGuard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Counts the recorded runs of one program by their first element. A run without elements is passed
// over, since run[0] would be out of range.
std::size_t runs_of(const FakeTools& tools, const std::string& tool) {
  const auto runs = tools.runs();
  return static_cast<std::size_t>(
      std::count_if(runs.begin(), runs.end(), [&](const auto& run) { return !run.empty() && run[0] == tool; }));
}

// The state text of the named service, or "(ausente)" when the list lacks it, so a missing service
// shows up as a failed comparison.
std::string state_of(const ServicesSummary& summary, const std::string& name) {
  for (const auto& s : summary.services)
    if (s.name == name) return s.state;
  return "(ausente)";
}

// The order of the fields is name, display name, state, start mode, process id, account, publisher
// and path. The seventh is empty in this line and has to come out as no publisher, not as an empty
// text.
TEST(ParseServiceLine, ReadsTheEightFields) {
  const auto s = parse_service_line(
      "wuauserv|Windows Update|Running|Manual|1234|LocalSystem||C:\\Windows\\system32\\svchost.exe -k netsvcs -p");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "wuauserv");
  EXPECT_EQ(s->display_name, "Windows Update");
  EXPECT_EQ(s->state, "Em execução");
  // The codes are those of the Windows service API, where 4 is a running service; the 3 below is a
  // start on demand.
  EXPECT_EQ(s->state_code, 4u);
  EXPECT_EQ(s->start_type, "Manual");
  EXPECT_EQ(s->start_type_code, 3u);
  EXPECT_EQ(s->process_id, 1234u);
  EXPECT_EQ(s->start_name, "LocalSystem");
  EXPECT_EQ(s->publisher, std::nullopt);
  EXPECT_EQ(s->executable_path, "C:\\Windows\\system32\\svchost.exe -k netsvcs -p");
  EXPECT_EQ(s->category, "unknown");
  EXPECT_FALSE(s->is_user_service);
}

TEST(ParseServiceLine, ShortBlankAndOddFields) {
  // Five fields are the least a line may have, and the name may not be blank: four fields, a name
  // of two spaces and an empty line give no service.
  EXPECT_FALSE(parse_service_line("a|b|Running|Auto"));
  EXPECT_FALSE(parse_service_line("  |b|Running|Auto|1"));
  EXPECT_FALSE(parse_service_line(""));

  // With five fields the rest stays unset. The name is trimmed, a blank display name falls back to
  // it, and the lower-case "running" and "auto" match no known word, so both come out as unknown.
  const auto five = parse_service_line(" svc | |running|auto|0");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->name, "svc");
  EXPECT_EQ(five->display_name, "svc");
  EXPECT_EQ(five->state, "Estado desconhecido");
  EXPECT_EQ(five->state_code, 0u);
  EXPECT_EQ(five->start_type, "Desconhecido");
  EXPECT_EQ(five->start_type_code, 255u);
  EXPECT_EQ(five->process_id, std::nullopt);
  EXPECT_EQ(five->start_name, std::nullopt);
  EXPECT_EQ(five->executable_path, std::nullopt);

  // A leading plus and spaces around the number are accepted. Zero, a negative number and trailing
  // letters give no process id, and neither does 4294967296, one more than 32 bits can hold.
  struct Pid {
    std::string field;
    std::optional<std::uint32_t> expected;
  } pids[] = {{"+12", 12},          {"", std::nullopt},           {"0", std::nullopt},
              {"-3", std::nullopt}, {"4294967296", std::nullopt}, {" 77 ", 77},
              {"12a", std::nullopt}};
  // The result is dereferenced at once because a bad process id only leaves that field empty; the
  // line itself must still give a service.
  for (const auto& p : pids)
    EXPECT_EQ(parse_service_line("s|d|Stopped|Disabled|" + p.field)->process_id, p.expected) << p.field;

  // A ninth field (a "|" inside the image path) is dropped; accents come through.
  const auto nine = parse_service_line("Meu|Serviço ação|Paused|Boot|5|.\\usuário|Empresa|C:\\a.exe|b");
  EXPECT_EQ(nine->executable_path, "C:\\a.exe");
  EXPECT_EQ(nine->display_name, "Serviço ação");
  EXPECT_EQ(nine->state, "Pausado");
  EXPECT_EQ(nine->start_type, "Boot");
  EXPECT_TRUE(nine->is_user_service);
}

// The text is decoded in one pass from left to right, with hexadecimal letters in either case.
// What is not one of the escapes stays as it is: in "%%7C" the first "%" is kept and the rest
// becomes "|".
TEST(UnescapeServiceField, TurnsTheScriptsEscapesBack) {
  struct Case {
    std::string field, text;
  } cases[] = {
      {"Spooler", "Spooler"}, {"a%7Cb", "a|b"},
      {"a%7cb", "a|b"},       {"linha%0D%0Aoutra", "linha\r\noutra"},
      {"s%0A", "s\n"},        {"%25SystemRoot%25\\x.exe", "%SystemRoot%\\x.exe"},
      {"%2525", "%25"},  // an escaped "%" followed by "25" is the text "%25"
      {"100%", "100%"},       {"%4", "%4"},
      {"%41", "%41"},  // only the script's four escapes
      {"%%7C", "%|"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_service_field(c.field), c.text) << c.field;
}

// Every field the script writes goes through its escape, the image path and the display name
// too, so a text of a service can neither shift the fields after it nor start a line.
TEST(ServicesScript, EscapesEveryFieldItWrites) {
  const std::string script(services_script());
  // The script is searched as text, not run. The line is taken from the format string to its line
  // break, so a call of Field elsewhere in the script cannot satisfy the checks below.
  const auto format = script.find("'{0}|{1}|{2}|{3}|{4}|{5}|{6}|{7}' -f ");
  ASSERT_NE(format, std::string::npos);
  const std::string line = script.substr(format, script.find('\n', format) - format);
  for (const char* field : {"(Field $_.Name)", "(Field $_.DisplayName)", "(Field $_.State)", "(Field $_.StartMode)",
                            "(Field $_.ProcessId)", "(Field $_.StartName)", "(Field ($company", "(Field $path)"})
    EXPECT_NE(line.find(field), std::string::npos) << field;
  // The "%" has to be replaced first. If it came after the bar, "|" would become "%7C" and then
  // "%257C", which decodes to the text "%7C" instead of the bar.
  EXPECT_NE(script.find(".Replace('%', '%25').Replace('|', '%7C').Replace(\"`r\", '%0D').Replace(\"`n\", '%0A')"),
            std::string::npos);
}

// A display name that holds a line break and a bar, as the escaped script prints it: one
// service, its own path (a program in AppData\Roaming) read and flagged, and no row forged in
// its place. Before, its second line read as a clean "Spooler".
TEST(ReadServicesOutput, ADisplayNameWithLineBreaksStaysOneService) {
  const std::string forged =
      "Atualizador\r\nSpooler|Spooler de Impressão|Running|Auto|2580|LocalSystem||"
      "C:\\Windows\\System32\\spoolsv.exe";
  // Does by hand what the script's Field does. The "%" needs no branch because the text above
  // holds none.
  std::string escaped;
  for (const char c : forged) {
    if (c == '\r')
      escaped += "%0D";
    else if (c == '\n')
      escaped += "%0A";
    else if (c == '|')
      escaped += "%7C";
    else
      escaped += c;
  }
  const std::string out = "Evil|" + escaped +
                          "|Running|Auto|7788|LocalSystem||C:\\Users\\ana\\AppData\\Roaming\\Up\\svchost.exe /run\r\n"
                          "Spooler|Spooler de Impressão|Running|Auto|2580|LocalSystem||"
                          "C:\\Windows\\System32\\spoolsv.exe\r\n";
  // Unescaped, this output would split into three lines, with a second Spooler among them.
  // Escaped, it has two, and the whole text comes back as one display name.
  auto read = read_services_output(finished(0, out));
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->services.size(), 2u);
  EXPECT_EQ(read->partial_reason, std::nullopt);
  const auto& evil = read->services[0];
  EXPECT_EQ(evil.name, "Evil");
  EXPECT_EQ(evil.display_name, forged);
  EXPECT_EQ(evil.process_id, 7788u);
  EXPECT_EQ(evil.executable_path, "C:\\Users\\ana\\AppData\\Roaming\\Up\\svchost.exe /run");
  EXPECT_EQ(read->services[1].name, "Spooler");
  // The services are moved away here, and evil refers to one of them, so it must not be used from
  // this point on.
  const auto summary =
      finish_services_list(std::move(read->services), {"C:\\Users\\ana\\AppData\\Roaming"}, kNoIcons, 1);
  // Looked up by name, since finish_services_list puts the services into its own order.
  const auto flagged = std::find_if(summary.services.begin(), summary.services.end(),
                                    [](const ServiceInfo& s) { return s.name == "Evil"; });
  ASSERT_NE(flagged, summary.services.end());
  EXPECT_EQ(flagged->category, "review");
  EXPECT_FALSE(flagged->suspicion_reasons.empty());
  // Bars and escapes inside the other fields come back too.
  const auto path = parse_service_line("s|d|Running|Auto|1|conta%7Cx|Empresa %25 Ltda|C:\\a%7Cb\\c.exe -x%0A");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->start_name, "conta|x");
  EXPECT_EQ(path->publisher, "Empresa % Ltda");
  // The escaped line break at the end of the path is decoded first and trimmed afterwards, so the
  // path ends in "-x".
  EXPECT_EQ(path->executable_path, "C:\\a|b\\c.exe -x");
}

// The words are matched with their case, so "RUNNING" is unknown. An unknown state has code 0, but
// an unknown start mode has 255, because 0 already means Boot there.
TEST(ServiceLabels, EveryStateAndStartMode) {
  const std::pair<std::string, ServiceLabel> states[] = {
      {"Running", {"Em execução", 4}},   {"Stopped", {"Parado", 1}},
      {"Paused", {"Pausado", 7}},        {"StartPending", {"Iniciando", 2}},
      {"StopPending", {"Parando", 3}},   {"ContinuePending", {"Retomando", 5}},
      {"PausePending", {"Pausando", 6}}, {"RUNNING", {"Estado desconhecido", 0}},
  };
  for (const auto& [word, label] : states) {
    EXPECT_EQ(service_state_label(word).text, label.text);
    EXPECT_EQ(service_state_label(word).code, label.code);
  }
  const std::pair<std::string, ServiceLabel> modes[] = {
      {"Boot", {"Boot", 0}},     {"System", {"Sistema", 1}},      {"Auto", {"Automático", 2}},
      {"Manual", {"Manual", 3}}, {"Disabled", {"Desativado", 4}}, {"", {"Desconhecido", 255}},
  };
  for (const auto& [word, label] : modes) {
    EXPECT_EQ(service_start_mode_label(word).text, label.text);
    EXPECT_EQ(service_start_mode_label(word).code, label.code);
  }
}

// The reason is the first line of the error stream that holds text, trimmed. In the second case
// two blank lines are skipped and "linha dois" is left out. With no text at all, a general wording
// takes its place.
TEST(ReadServicesOutput, FailureTexts) {
  struct Case {
    core::ChildOutput run;
    std::string expected;
  } cases[] = {
      {finished(0, "nada aqui\r\n"), "O Windows não retornou detalhes de serviços (WMI indisponível)"},
      {finished(1, "", "\r\n   \n  Get-CimInstance : Acesso negado  \r\nlinha dois"),
       "Falha ao ler os serviços do Windows: Get-CimInstance : Acesso negado"},
      {finished(1, "", "  \n"), "Falha ao ler os serviços do Windows: código de saída desconhecido"},
  };
  for (const auto& c : cases) {
    auto read = read_services_output(c.run);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.expected);
  }
  core::ChildOutput killed;
  // No exit code is set on this child, so the timeout has to be looked at first to get its own
  // text.
  killed.timed_out = true;
  EXPECT_EQ(read_services_output(killed).error(), "O Windows demorou demais para responder sobre os serviços");
  // A child with neither an exit code nor a timeout did not end in a way that can be judged. It
  // gets a third wording, and only its beginning is compared.
  EXPECT_EQ(read_services_output(core::ChildOutput{}).error().rfind("Falha ao ler a lista de serviços: ", 0), 0u);
}

// The bytes E7 and E3 are letters in a Windows code page but invalid as UTF-8 here, so two
// replacement characters stand in their place. The line "lixo" is skipped and does not make the
// list partial.
TEST(ReadServicesOutput, CrLfLinesAndBytesThatAreNotUtf8) {
  auto read =
      read_services_output(finished(0, "a|A|Running|Auto|1\r\nlixo\r\nb|B\xE7\xE3o|Stopped|Manual|0|||C:\\b.exe\r\n"));
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->services.size(), 2u);
  EXPECT_EQ(read->partial_reason, std::nullopt);
  EXPECT_EQ(read->services[0].process_id, 1u);
  EXPECT_EQ(read->services[1].display_name, "B\xEF\xBF\xBD\xEF\xBF\xBDo");
  EXPECT_EQ(read->services[1].executable_path, "C:\\b.exe");
}

// PowerShell's error stream as it writes it when it is not a console: one CLIXML document.
const std::string kClixmlDenied =
    "#< CLIXML\r\n<Objs Version=\"1.1.0.1\" xmlns=\"http://schemas.microsoft.com/powershell/2004/04\">"
    "<Obj S=\"progress\" RefId=\"0\"><TN RefId=\"0\"><T>System.Management.Automation.PSCustomObject</T></TN>"
    "<MS><I64 N=\"SourceId\">1</I64><PR N=\"Record\"><AV>Preparando módulos</AV></PR></MS></Obj>"
    "<S S=\"Error\">Get-CimInstance : Acesso negado. _x000D__x000A_</S>"
    "<S S=\"Error\">No linha:1 caractere:1 &lt;script&gt;_x000D__x000A_</S></Objs>";
// Holds a progress record and no entry marked "Error", so it must not count as a failure even
// though the error stream is not empty.
const std::string kClixmlProgressOnly =
    "#< CLIXML\r\n<Objs Version=\"1.1.0.1\"><Obj S=\"progress\" RefId=\"0\"><MS><AV>Preparando</AV></MS></Obj>"
    "</Objs>";

// Every failure shape of the query gives its reason, with or without the services read before
// it; never an empty list, never a list that looks whole when it is not.
TEST(ReadServicesOutput, FailuresAreReasonsNeverAnEmptyOrWholeList) {
  // The second row has only the five required fields, so both lengths of a line are counted.
  const std::string two = "a|A|Running|Auto|31204|LocalSystem||C:\\a.exe\r\nb|B|Stopped|Manual|0\r\n";
  struct Case {
    const char* what;
    core::ChildOutput run;
    std::size_t services;  // read
    std::optional<std::string> reason;
  } cases[] = {
      {"whole", finished(0, two), 2, std::nullopt},
      {"progress records only", finished(0, two, kClixmlProgressOnly), 2, std::nullopt},
      {"stopped at an error (CLIXML)", finished(1, two, kClixmlDenied), 2,
       "A lista de serviços está incompleta: Get-CimInstance : Acesso negado."},
      {"stopped without a word", finished(1, two), 2,
       "A lista de serviços está incompleta: o PowerShell terminou com o código 1"},
      {"an error told with success", finished(0, two, "Get-CimInstance : Falha genérica\r\n"), 2,
       "A lista de serviços está incompleta: Get-CimInstance : Falha genérica"},
      {"nothing read, CLIXML (pt-BR)", finished(1, "", kClixmlDenied), 0,
       "Falha ao ler os serviços do Windows: Get-CimInstance : Acesso negado."},
      {"nothing read, en", finished(1, "", "Get-CimInstance : Access denied \r\n"), 0,
       "Falha ao ler os serviços do Windows: Get-CimInstance : Access denied"},
      {"nothing read, an error with success", finished(0, "", "Get-CimInstance : Invalid class\n"), 0,
       "Falha ao ler os serviços do Windows: Get-CimInstance : Invalid class"},
      {"nothing read, progress only", finished(0, "\r\n", kClixmlProgressOnly), 0,
       "O Windows não retornou detalhes de serviços (WMI indisponível)"},
      {"nothing read, the console's code page", finished(1, "", "Falha na conex\xC6o\r\n"), 0,
       "Falha ao ler os serviços do Windows: " + core::tool_output_text("Falha na conex\xC6o")},
      {"nothing read, exit code without words", finished(-1, "", ""), 0,
       "Falha ao ler os serviços do Windows: código de saída desconhecido"},
  };
  // The case for the console's code page builds its expected text with core::tool_output_text. It
  // therefore shows that the message goes through that function, not what the function makes of
  // the byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_services_output(c.run);
    // The number of services decides where the reason is found. With none, the whole result is an
    // error and the reason is its text; with some, the result is good and the reason lies beside
    // the rows in partial_reason.
    if (c.services == 0) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.reason);
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->services.size(), c.services);
    EXPECT_EQ(read->partial_reason, c.reason);
  }
}

// An answer cut at its cap at any byte of its last line never shows that line, in part or
// whole, as a service of a whole list: the lines before it are kept and the list says it is
// partial.
TEST(ReadServicesOutput, ACutAtEveryByteOfTheLastRowDropsThatRow) {
  const std::string first = "a|A|Running|Auto|1|LocalSystem||C:\\a.exe\r\n";
  const std::string last = "spooler|Spooler|Running|Auto|31204|LocalSystem||C:\\Windows\\spoolsv.exe -k\r\n";
  // The range takes in both ends. At 0 the output stops right after the first row, and at the full
  // size both rows are whole. One byte less leaves the last row without its line feed, and it is
  // dropped.
  for (std::size_t cut = 0; cut <= last.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto run = finished(0, first + last.substr(0, cut));
    run.output_cut = true;
    auto read = read_services_output(run);
    ASSERT_TRUE(read.ok()) << read.error();
    // Even with both rows whole the list is called partial, since a mark for cut output means that
    // more rows may have followed.
    EXPECT_EQ(read->partial_reason, std::string(kServicesCut));
    ASSERT_EQ(read->services.size(), cut == last.size() ? 2u : 1u);
    EXPECT_EQ(read->services[0].name, "a");
    if (cut == last.size()) {
      EXPECT_EQ(read->services[1].process_id, 31204u);
    }
  }
  // This piece already has five fields and would parse, but with the process id 312 instead of
  // 31204. Without a line break it does not count, and with nothing else read the notice of the
  // cut becomes the error.
  auto nothing_whole = finished(0, "spooler|Spooler|Running|Auto|312");
  nothing_whole.output_cut = true;
  EXPECT_EQ(read_services_output(nothing_whole).error(), std::string(kServicesCut));
}

// Builds a record through the parser, so its labels and codes are the real ones. The name must not
// be blank, or the parser gives nothing to dereference. It also becomes the path, by which the
// icon lookup can tell the services apart.
ServiceInfo service(std::string name, std::string display, std::string_view state) {
  return *parse_service_line(name + "|" + display + "|" + std::string(state) + "|Manual|0|LocalSystem||C:\\" + name +
                             ".exe");
}

TEST(FinishServicesList, OrdersByStateThenNameAndCounts) {
  // The input is mixed on purpose. The expected order is running, starting, paused, stopped, then
  // unknown, where "odd" lands because its state is written in lower case.
  std::vector<ServiceInfo> records = {
      service("z", "Zeta", "Stopped"),   service("odd", "Odd", "running"),    service("p", "Paused one", "Paused"),
      service("a1", "Alpha", "Running"), service("a2", "alpha", "Running"),   service("s", "Starting", "StartPending"),
      service("b", "beta", "Running"),   service("e2", "épsilon", "Running"), service("e", "Épsilon", "Running"),
  };
  std::vector<std::string> asked;
  // The lookup notes the paths it is asked for and has an icon for one of them only, which shows
  // that an icon reaches its own service after the sorting.
  auto summary = finish_services_list(
      std::move(records), {},
      [&](const std::string& path) -> std::optional<std::string> {
        asked.push_back(path);
        return path == "C:\\b.exe" ? std::optional<std::string>("data:image/png;base64,AA==") : std::nullopt;
      },
      42);
  std::vector<std::string> order;
  for (const auto& s : summary.services) order.push_back(s.name);
  // "Alpha" and "alpha" keep the script's order, as "épsilon" and "Épsilon" do (the full
  // lower-casing makes them equal); "É" sorts after the ASCII letters.
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "b", "e2", "e", "s", "p", "z", "odd"}));
  // Five running, one stopped and one paused make seven of the nine. The starting and the unknown
  // one count only in the total.
  EXPECT_EQ(summary.running_count, 5u);
  EXPECT_EQ(summary.stopped_count, 1u);
  EXPECT_EQ(summary.paused_count, 1u);
  EXPECT_EQ(summary.total_count, 9u);
  EXPECT_EQ(summary.collected_at_unix_ms, 42u);
  EXPECT_EQ(asked.size(), 9u);
  // Index 2 of the sorted list is "b", the service whose path has the icon.
  EXPECT_EQ(summary.services[2].icon, "data:image/png;base64,AA==");
  EXPECT_EQ(summary.services[0].category, "system");

  const auto json = to_json(summary);
  // The text is compared, so the order of the keys counts as well as the values, and unset fields
  // have to appear as null instead of being left out.
  EXPECT_EQ(json["services"][0].dump(),
            R"({"name":"a1","displayName":"Alpha","state":"Em execução","stateCode":4,"startType":"Manual",)"
            R"("startTypeCode":3,"processId":null,"executablePath":"C:\\a1.exe","icon":null,"startName":"LocalSystem",)"
            R"("isUserService":false,"category":"system","publisher":null,"suspicionReasons":[]})");
  EXPECT_EQ(json["unavailableReason"], nullptr);
}

TEST(ServicesCache, FreshForFifteenSeconds) {
  services_cache_clear();
  // The moment is handed to the cache with the calls, so the test moves through the fifteen
  // seconds without waiting for them.
  const core::Instant t0 = core::monotonic_now();
  EXPECT_FALSE(services_cache_get(t0));
  services_cache_put(unavailable_services("x", 7), t0);
  // 14999 ms is the last age still fresh, and at exactly 15 s, checked below, the entry is gone.
  // The 7 identifies the summary that was put in, here one without services.
  EXPECT_EQ(services_cache_get(t0 + 14999ms)->collected_at_unix_ms, 7u);
  EXPECT_TRUE(services_cache_get(t0 - 1s));  // an age that cannot be measured counts as fresh
  EXPECT_FALSE(services_cache_get(t0 + 15s));
  services_cache_clear();
  EXPECT_FALSE(services_cache_get(t0));
}

// For tests that start the fake programs. Each test gets a new object and with it new tools, but
// the cache outlives them, so it is emptied before a test and again after it, for tests outside
// this class.
class ServicesWithFakeTools : public ::testing::Test {
 protected:
  void SetUp() override { services_cache_clear(); }
  void TearDown() override { services_cache_clear(); }
  FakeTools tools;
};

TEST_F(ServicesWithFakeTools, QueriesPowerShellWithItsFourArgumentsAndCachesTheSummary) {
  // The cache is empty here, so even a list that is not forced has to run PowerShell. The second
  // call finds the summary and starts nothing, and the forced one runs it again despite the fresh
  // entry.
  const auto first = collect_services(false, kNoIcons);
  ASSERT_EQ(first.unavailable_reason, std::nullopt);
  EXPECT_EQ(first.total_count, 14u);
  EXPECT_EQ(first.services.front().state_code, 4u);
  ASSERT_EQ(tools.runs().size(), 1u);
  // The whole script travels as one argument after -Command. The comparison includes the program's
  // name and the order of the arguments.
  EXPECT_EQ(tools.runs()[0], (std::vector<std::string>{"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                                                       std::string(services_script())}));
  const auto again = collect_services(false, kNoIcons);
  EXPECT_EQ(again.collected_at_unix_ms, first.collected_at_unix_ms);
  EXPECT_EQ(tools.runs().size(), 1u);
  collect_services(true, kNoIcons);
  EXPECT_EQ(tools.runs().size(), 2u);
}

TEST_F(ServicesWithFakeTools, ClassifiesTheRecordedServices) {
  // A fixed home folder keeps the result from depending on the account that runs the tests.
  tools.set("HOME", "/nonexistent-home");
  const auto summary = collect_services(true, kNoIcons);
  // Gives a copy of the service, or an empty ServiceInfo if the list has none by that name.
  auto find = [&](std::string_view name) {
    for (const auto& s : summary.services)
      if (s.name == name) return s;
    return ServiceInfo{};
  };
  EXPECT_EQ(find("Spooler").category, "system");
  EXPECT_EQ(find("CDPUserSvc_51234").category, "user");
  EXPECT_EQ(find("MeuServico").category, "user");
  EXPECT_EQ(find("MeuServico").publisher, "Minha Empresa Ltda.");
  EXPECT_EQ(find("xbgm").category, "unknown");
  const auto evil = find("EvilUpdater");
  EXPECT_EQ(evil.category, "review");
  // An ASSERT, because the next line reads the first reason and an empty vector has none.
  ASSERT_FALSE(evil.suspicion_reasons.empty());
  EXPECT_EQ(evil.suspicion_reasons[0], "Nome do executável muito parecido com um componente do Windows (svchost.exe)");
}

// The deadline is an argument, so the test can wait 300 ms instead of the time used in normal
// work. The text is the one read_services_output gives for a child marked as timed out.
TEST_F(ServicesWithFakeTools, AHungQueryIsKilledAtItsDeadline) {
  tools.set("FAKE_POWERSHELL_HANG", "1");
  auto result = query_services_powershell(300ms);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "O Windows demorou demais para responder sobre os serviços");
}

TEST_F(ServicesWithFakeTools, AHungServiceActionIsEndedAtItsDeadline) {
  tools.set("FAKE_SC_HANG", "1");
  const auto done = run_service_action("Spooler", "stop", 300ms);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "O Windows demorou demais para responder ao sc.exe");
}

// The query ends with code 1 and prints no services. Its failure is kept like a good answer: the
// second call returns the same collection time and PowerShell has run only once, so a broken
// system is not asked again at once.
TEST_F(ServicesWithFakeTools, AFailedQueryIsCachedAsAnUnavailableSummary) {
  tools.set("FAKE_POWERSHELL_OUT", "/dev/null");
  tools.set("FAKE_POWERSHELL_ERR", tools.write("err.txt", "\nAcesso negado.\n"));
  tools.set("FAKE_POWERSHELL_EXIT", "1");
  const auto first = collect_services(false, kNoIcons);
  EXPECT_EQ(first.unavailable_reason, "Falha ao ler os serviços do Windows: Acesso negado.");
  EXPECT_TRUE(first.services.empty());
  EXPECT_EQ(collect_services(false, kNoIcons).collected_at_unix_ms, first.collected_at_unix_ms);
  EXPECT_EQ(tools.runs().size(), 1u);
}

// Stands outside the class above, whose tools are present, and so has to clear the cache itself at
// both ends.
TEST(ServicesWithoutPowerShell, AnswersTheStartFailure) {
  services_cache_clear();
  FakeTools absent(false);
  const auto summary = collect_services(true, kNoIcons);
  ASSERT_TRUE(summary.unavailable_reason);
  EXPECT_EQ(summary.unavailable_reason->rfind("Não foi possível iniciar o PowerShell: ", 0), 0u)
      << *summary.unavailable_reason;
  EXPECT_EQ(summary.total_count, 0u);
  // Without the program, the action fails at its start with the text for sc.exe, not with the one
  // for PowerShell.
  auto state = set_windows_service_state("Spooler", "stop", kNoIcons);
  EXPECT_EQ(state.error().rfind("Não foi possível executar o sc.exe: ", 0), 0u) << state.error();
  services_cache_clear();
}

// The name is trimmed before it is judged, but the action has to match exactly, so "Start" and "
// stop" are unknown. Names may have 256 characters: the last two cases have 257, one of them with
// a letter of two bytes.
TEST_F(ServicesWithFakeTools, RefusesBadRequestsBeforeStartingAnything) {
  struct Case {
    std::string name, action, expected;
  } cases[] = {
      {"  ", "start", "Serviço não informado"},
      {"Spooler", "Start", "Ação de serviço desconhecida"},
      {"Spooler", " stop", "Ação de serviço desconhecida"},
      {"Spo\"oler", "stop", "Nome de serviço inválido"},
      {std::string(257, 'a'), "stop", "Nome de serviço inválido"},
      {std::string(256, 'a') + "ç", "stop", "Nome de serviço inválido"},
  };
  for (const auto& c : cases) EXPECT_EQ(set_windows_service_state(c.name, c.action, kNoIcons).error(), c.expected);
  EXPECT_TRUE(tools.runs().empty());
}

TEST_F(ServicesWithFakeTools, StopsThroughScExeAndAnswersAFreshList) {
  const auto before = collect_services(false, kNoIcons);
  // The spaces around the name are removed before it reaches sc.exe, as the recorded arguments
  // show.
  const auto stopped = set_windows_service_state(" Spooler ", "stop", kNoIcons);
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  const auto runs = tools.runs();
  // The list before, sc.exe and the list read after the stop.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1], (std::vector<std::string>{"sc.exe", "stop", "Spooler"}));
  for (const auto& s : stopped->services)
    if (s.name == "Spooler") {
      EXPECT_EQ(s.state, "Parado");
    }
  EXPECT_EQ(stopped->stopped_count, before.stopped_count + 1);
  // The next unforced list is the collection the operation made.
  EXPECT_EQ(collect_services(false, kNoIcons).collected_at_unix_ms, stopped->collected_at_unix_ms);
  EXPECT_EQ(tools.runs().size(), 3u);

  const std::string name256 = std::string(255, 's') + "ç";  // 256 characters, 257 bytes
  // The limit counts characters, so this name passes although it is longer than 256 bytes. The
  // three runs checked above come first, which puts its sc.exe at index 3.
  EXPECT_TRUE(set_windows_service_state(name256, "start", kNoIcons).ok());
  EXPECT_EQ(tools.runs()[3], (std::vector<std::string>{"sc.exe", "start", name256}));
}

TEST_F(ServicesWithFakeTools, PassesOnTheRefusalOfWindows) {
  // Fills the cache, so that the last check can show that the refusals left it in place.
  collect_services(false, kNoIcons);
  tools.set("FAKE_SC_EXIT", "5");
  // Blank lines around the message are trimmed, while the one inside it stays.
  tools.set("FAKE_SC_OUT", tools.write("denied.txt", "\r\n[SC] OpenService FALHA 5:\r\n\r\nAcesso negado.\r\n\r\n"));
  EXPECT_EQ(set_windows_service_state("Spooler", "stop", kNoIcons).error(),
            "O Windows recusou a operação: [SC] OpenService FALHA 5:\r\n\r\nAcesso negado.");
  // sc.exe on a Brazilian Windows writes its explanation in code page 850.
  tools.set("FAKE_SC_EXIT", "1056");
  // The bytes 83, 87, A0 and C6 have to come out as "â", "ç", "á" and "ã".
  tools.set("FAKE_SC_OUT",
            tools.write("running-850.txt",
                        "[SC] StartService FALHA 1056:\r\n\r\nUma inst\x83ncia do servi\x87o j\xA0 est\xA0 em "
                        "execu\x87\xC6o.\r\n\r\n"));
  EXPECT_EQ(set_windows_service_state("Spooler", "start", kNoIcons).error(),
            "O Windows recusou a operação: [SC] StartService FALHA 1056:\r\n\r\nUma instância do serviço já está em "
            "execução.");
  // The reason is taken from the output of sc.exe, then from its error stream, and from the exit
  // code when neither holds text. The last two checks go through the second and third of these.
  tools.set("FAKE_SC_EXIT", "60");
  tools.set("FAKE_SC_OUT", "");
  tools.set("FAKE_SC_ERR", tools.write("err.txt", " só no erro \n"));
  EXPECT_EQ(set_windows_service_state("Spooler", "stop", kNoIcons).error(), "O Windows recusou a operação: só no erro");
  tools.set("FAKE_SC_ERR", "");
  EXPECT_EQ(set_windows_service_state("Spooler", "stop", kNoIcons).error(),
            "O Windows recusou a operação: código de saída 60");
  // A refusal leaves the cache alone.
  EXPECT_TRUE(services_cache_get(core::monotonic_now()));
}

// sc.exe answers a stop at STOP_PENDING: the answer is read again until the service stopped,
// and within the bound it says "Parando", never "Em execução" nor a stop it did not see.
TEST_F(ServicesWithFakeTools, AStopAnsweredAtStopPendingIsReadUntilItEnds) {
  // pending_listings is how many listings still show the stop as pending, and listings is how many
  // PowerShell runs are expected. Two pending ones need a third to see the end. With a bound of 0
  // ms the list is still read once, and the answer stays at "Parando".
  struct Case {
    const char* pending_listings;
    std::chrono::milliseconds bound;
    std::string state;
    std::size_t listings;
  } cases[] = {
      {"0", 10s, "Parado", 1},
      {"2", 10s, "Parado", 3},
      {"1000", 0ms, "Parando", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pending_listings);
    // The cases share one set of tools. The cache is emptied and the file that keeps the state of
    // Spooler removed, so that the service is running again when the next stop is sent.
    services_cache_clear();
    tools.set("FAKE_SC_PENDING", c.pending_listings);
    std::filesystem::remove(tools.root() / "state" / "service-Spooler");
    // The record of runs grows over the cases, so the count before the stop is taken off the count
    // after it.
    const auto before = runs_of(tools, "powershell.exe");
    const auto stopped = set_windows_service_state("Spooler", "stop", kNoIcons, {c.bound, 10ms});
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    EXPECT_EQ(state_of(*stopped, "Spooler"), c.state);
    EXPECT_EQ(runs_of(tools, "powershell.exe") - before, c.listings);
    EXPECT_EQ(state_of(collect_services(false, kNoIcons), "Spooler"), c.state);  // the cache holds that answer
  }
}

// Many lists at once against a slow PowerShell: one run between them, one answer for all.
TEST_F(ServicesWithFakeTools, ConcurrentRefreshesRunPowerShellOnce) {
  constexpr int kCallers = 24;
  const auto gate = tools.root() / "gate";
  // The fake tools wait until this file exists, so PowerShell stays at work for as long as the
  // test needs.
  tools.set("FAKE_TOOL_GATE", gate.string());
  std::vector<std::future<ServicesSummary>> answers;
  for (int i = 0; i < kCallers; ++i)
    answers.push_back(std::async(std::launch::async, [] { return collect_services(true, kNoIcons); }));
  // One caller runs PowerShell and the other 23 wait for its answer. The gate may open only then:
  // a caller that came after the end would, being forced, start a second run.
  ASSERT_TRUE(eventually([&] { return services_cache_joined() == kCallers - 1; }));
  tools.write("gate", "");
  std::vector<std::uint64_t> collected;
  for (auto& answer : answers) {
    const auto summary = answer.get();
    EXPECT_EQ(summary.total_count, 14u);
    collected.push_back(summary.collected_at_unix_ms);
  }
  // One collection time for the 24 answers shows that they share a single reading, and the count
  // below that no other was made.
  EXPECT_EQ(std::count(collected.begin(), collected.end(), collected.front()), kCallers);
  EXPECT_EQ(runs_of(tools, "powershell.exe"), 1u);
}

// A list read before a stop and finished after it is never answered nor kept: the bug was a
// "Em execução" for up to 15 s after "Parado".
TEST_F(ServicesWithFakeTools, AListBegunBeforeAStopIsNotShownAfterIt) {
  const auto gate = tools.root() / "gate";
  tools.set("FAKE_TOOL_GATE", gate.string());
  auto early = std::async(std::launch::async, [] { return collect_services(true, kNoIcons); });
  // The first list has to be under way before the stop is sent, or the test would not have a
  // reading that is older than the stop.
  ASSERT_TRUE(eventually([&] { return runs_of(tools, "powershell.exe") == 1; }));
  auto stop = std::async(std::launch::async, [] { return set_windows_service_state("Spooler", "stop", kNoIcons); });
  ASSERT_TRUE(eventually([&] { return runs_of(tools, "powershell.exe") == 2; }));  // the stop's own list
  // Lets both listings go on at once, so either may finish first, and the checks below have to
  // hold in both orders.
  tools.write("gate", "");
  const auto stopped = stop.get();
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(state_of(*stopped, "Spooler"), "Parado");
  // The early caller gets the state after the stop, although its own reading began before it. The
  // last check asks the cache, where the older reading must not have replaced the newer one.
  EXPECT_EQ(state_of(early.get(), "Spooler"), "Parado");
  EXPECT_EQ(state_of(collect_services(false, kNoIcons), "Spooler"), "Parado");
}

}  // namespace
}  // namespace ondra::services
