// Running an uninstaller: the command split and resolved without a shell, the exit texts,
// and whole runs over an emulated registry with real child processes.
#include "uninstall/runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include "core/child_process.hpp"
#include "core/files.hpp"
#include "core/os/batch_command_line.hpp"
#include "core/text.hpp"
#include "platform/own_executable.hpp"
#include "platform/process_id.hpp"
#include "platform/registry_emulated.hpp"

namespace {

using namespace ondra::uninstall;
using ondra::platform::EmulatedRegistry;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test's own children and what they started: whether one still runs, and ending one.
bool still_running(std::uint32_t pid) {
#ifdef _WIN32
  // SYNCHRONIZE is the one right that a wait needs. A null handle, as for an id no process has,
  // counts as not running.
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return false;
  // A wait of 0 ms returns at once: a process handle is signalled when its process ends, so a
  // timeout means it still runs.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
#else
  // The kernel drops this file once an ended process has been collected, so a file that cannot be
  // read means the process is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The line reads "pid (name) state ...", and the name may itself hold spaces and brackets. In
  // "12 (a) b) S 1" only the last ')' leads to the state letter, two characters further on.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';  // a zombie has ended
#endif
}

// Asks for the end and returns without waiting for it, so still_running may answer true for a
// moment afterwards. A test that must see the process gone calls gone_within next.
void end_own(std::uint32_t pid) {
#ifdef _WIN32
  if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
  }
#else
  ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// An ended orphan is collected by the system a moment later; waits for that, within a bound.
bool gone_within(std::uint32_t pid, std::chrono::seconds bound) {
  // The steady clock is not moved by changes to the system time, so the bound holds even if the
  // clock is set meanwhile.
  const auto until = std::chrono::steady_clock::now() + bound;
  // The process is looked at before the clock, so one that has already ended gives true even when
  // the bound has passed. A false answer can come about one 10 ms sleep late.
  while (still_running(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The process id a fake wrote, once it has.
std::uint32_t read_pid(const fs::path& file) {
  // 6000 tries of 10 ms make a bound of at least 60 s. The uninstallers whose ids are read here
  // sleep 120 s where the test needs them alive, so they outlast this wait.
  for (int tries = 0; tries < 6000; ++tries) {
    // Opened anew on each try: the file may not exist yet, and a stream that failed to open or to
    // parse would stay failed.
    std::ifstream in(file);
    std::uint32_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  // 0 stands for "no id was written"; callers compare with it before they use the result as a
  // process id.
  return 0;
}

TEST(CommandSplitting, QuotesAndBackslashesAsWindowsReadsThem) {
  // Before a quote, two backslashes give one and leave the quote its meaning, while a single
  // backslash makes the quote text. So four backslashes and a quote become two backslashes and end
  // the quoted part, and the b after it still joins the same argument. Backslashes elsewhere stay
  // as they are. An unclosed quote, a blank command and a program name of one space give nullopt.
  // The no-break space separates like a plain one.
  const std::pair<std::string, std::optional<SplitCommand>> cases[] = {
      {"\"C:\\Program Files\\App\\uninst.exe\" /S /D=x",
       SplitCommand{"C:\\Program Files\\App\\uninst.exe", {"/S", "/D=x"}}},
      {"  MsiExec.exe   /X{1-2}  ", SplitCommand{"MsiExec.exe", {"/X{1-2}"}}},
      {"C:\\App\\u.exe \"\" x", SplitCommand{"C:\\App\\u.exe", {"", "x"}}},
      {"\"C:\\dir\\\\\" next", SplitCommand{"C:\\dir\\", {"next"}}},
      {"app \"say \\\"hi\\\"\"", SplitCommand{"app", {"say \"hi\""}}},
      {"app \"a\\\\\\\\\"b", SplitCommand{"app", {"a\\\\b"}}},
      {"app \"ab\"\"cd\"", SplitCommand{"app", {"abcd"}}},
      {"app \"a\\b\\\\", std::nullopt},
      {"\"C:\\never closed.exe /S", std::nullopt},
      {"   ", std::nullopt},
      {"\" \" /S", std::nullopt},
      {"app\u00A0/S", SplitCommand{"app", {"/S"}}},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(split_command_line(command), expected) << command;
}

TEST(BatchFiles, WindowsRunsThroughCmdExeWhatEndsInBatOrCmd) {
  // Letter case is ignored, and so are dots and spaces at the end: "un.bat . ." still names
  // un.bat. A name that is nothing but the extension counts too.
  for (const char* batch : {"un.bat", "UN.BAT", "C:\\A B\\x.Cmd", "C:\\wbat\\un.bat.", "un.bat . .", ".cmd"})
    EXPECT_TRUE(ondra::core::os::is_batch_file(batch)) << batch;
  // Only the end of the last path part decides, so a folder called x.bat does not make un.exe a
  // batch file, and "bat" without its dot is no extension.
  for (const char* other : {"un.exe", "un.bat.exe", "un.batx", "bat", "C:\\x.bat\\un.exe", "un", "un.cm", ""})
    EXPECT_FALSE(ondra::core::os::is_batch_file(other)) << other;
}

// Every argument of a batch file in each place a character can stand in it: alone, inside a
// word, at its start or end, between spaces, and from a quoted or an unquoted registered
// command. cmd.exe's operators and separators are put inside quotes, where they are text;
// what it would read as its own even there is refused.
TEST(BatchFiles, EachArgumentIsQuotedForCmdExeOrRefused) {
  // For "&" this gives "&", "a&b", "&a", "a&", "a & b" and "/D=&x". A rule that looked only at the
  // first or last character would miss some of them.
  const auto shapes = [](const std::string& c) {
    return std::vector<std::string>{c, "a" + c + "b", c + "a", "a" + c, "a " + c + " b", "/D=" + c + "x"};
  };
  // Sixteen strings in six shapes make 96 command lines. The é shows that a letter outside ASCII
  // is quoted as well.
  for (const std::string quoted : {"&", "|", "<", ">", "^", "(", ")", ",", ";", "=", " ", "\t", "'", "`", "~", "é"}) {
    for (const auto& argument : shapes(quoted)) {
      const auto line = ondra::core::os::batch_command_line("C:\\wbat\\un.bat", {"/S", argument});
      ASSERT_TRUE(line) << argument << ": " << line.error();
      // With /s, cmd.exe removes just the first and the last quote after /c, so the quotes around
      // the script and the argument survive inside the outer pair. /d skips AutoRun commands and
      // /v:off turns off delayed expansion with "!". The plain /S stays unquoted.
      EXPECT_EQ(*line, "cmd.exe /d /v:off /s /c \"\"C:\\wbat\\un.bat\" /S \"" + argument + "\"\"") << argument;
    }
  }
  // The NUL is built with an explicit length because the literal "\0" would convert to an empty
  // string, which is an argument that is accepted.
  for (const std::string& refused :
       std::vector<std::string>{"\"", "%", "!", "\n", "\r", std::string(1, '\0'), "\x1A"}) {
    for (const auto& argument : shapes(refused)) {
      // The refused argument stands between two plain ones, so one bad argument anywhere in the
      // list must fail the whole line.
      const auto line = ondra::core::os::batch_command_line("C:\\wbat\\un.bat", {"/S", argument, "x"});
      ASSERT_FALSE(line) << argument;
      EXPECT_TRUE(line.error().starts_with(
          "o arquivo em lote recebeu um argumento que o Windows poderia executar como outro comando: '"))
          << line.error();
      // The message repeats the argument, so a line break inside it must be shown in another form
      // to keep the error on one line.
      EXPECT_EQ(line.error().find('\n'), std::string::npos) << line.error();
    }
  }
}

TEST(BatchFiles, PlainArgumentsStayAsTheyAreAndAnEmptyOneIsKept) {
  // The empty argument has to be written as "". Left out, it would vanish from the line and a.b@c
  // would move from the fifth place to the fourth.
  const auto line =
      ondra::core::os::batch_command_line("C:\\wbat\\un.bat", {"/S", "-uninstall", "C:\\dir\\x.log", "", "a.b@c"});
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "cmd.exe /d /v:off /s /c \"\"C:\\wbat\\un.bat\" /S -uninstall C:\\dir\\x.log \"\" a.b@c\"");
  // The script path is quoted even when no arguments follow, which keeps its "&", space and
  // brackets as text. Nothing stands between its closing quote and the outer one.
  EXPECT_EQ(ondra::core::os::batch_command_line("C:\\A&B (x)\\un.cmd", {}).value(),
            "cmd.exe /d /v:off /s /c \"\"C:\\A&B (x)\\un.cmd\"\"");
  // "%" and "!" are refused in the path as they are in an argument, but with a text of their own
  // that speaks of the path. An empty path gets that same text.
  for (const char* script : {"C:\\100%\\un.bat", "C:\\a!b\\un.bat", ""}) {
    const auto refused = ondra::core::os::batch_command_line(script, {"/S"});
    ASSERT_FALSE(refused) << script;
    EXPECT_TRUE(refused.error().starts_with("o caminho do arquivo em lote tem um caractere")) << refused.error();
  }
}

// A batch file run from its registered command reads %1, %2... as cmd.exe splits the line:
// at white space and at , ; = outside quotes; a quoted part is one argument.
TEST(BatchFiles, ArgumentsSplitAsCmdExeSplitsThem) {
  // Separators in a row count as one and leave no empty argument, so ",,=;" gives none at all,
  // while "" does give an empty one. In "/mode=silent,all" both "=" and "," cut, which makes three
  // arguments. The program itself is not part of the result.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"C:\\u\\un.bat /mode=silent,all", {"/mode", "silent", "all"}},
      {"\"C:\\u v\\un.cmd\" a;b  c", {"a", "b", "c"}},
      {"un.bat \"x=1,2\" y", {"x=1,2", "y"}},
      {"un.bat ,,=;", {}},
      {"un.bat \"\" z", {"", "z"}},
      {"un.bat", {}},
      {"un.bat a\tb", {"a", "b"}},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(split_batch_arguments(command), expected) << command;
  // split_command_line takes a backslash and quote as a quote in the text, but for cmd.exe the
  // backslash escapes nothing and the quote opens or closes a part. The two readings would differ,
  // so such a command gives no split.
  for (const char* escaped : {"un.bat \"a b\\\"&echo x\"", "un.bat a\\\"b"})
    EXPECT_EQ(split_batch_arguments(escaped), std::nullopt) << escaped;
}

// The two registered commands that once ran a second command, split as the runner splits
// them: the unquoted one becomes quoted arguments, the quoted one holds a quote and is refused.
TEST(BatchFiles, TheRegisteredCommandsThatRanASecondCommand) {
  // Only white space cuts here, so "&" and ">" stay inside their words: the arguments are "x&echo"
  // and "pwned>C:\wbat\pwned.txt". Each holds an operator, and each is therefore quoted below.
  const auto unquoted = split_command_line("C:\\wbat\\un.bat x&echo pwned>C:\\wbat\\pwned.txt");
  ASSERT_TRUE(unquoted);
  EXPECT_EQ(ondra::core::os::batch_command_line(unquoted->program, unquoted->arguments).value(),
            "cmd.exe /d /v:off /s /c \"\"C:\\wbat\\un.bat\" \"x&echo\" \"pwned>C:\\wbat\\pwned.txt\"\"");
  // The backslash makes the second inner quote part of the text, so the argument runs on to the
  // last quote and the command has one argument, not several.
  const auto quoted = split_command_line("\"C:\\wbat2\\un.bat\" \"a b\\\"&echo pwned>C:\\wbat2\\pwned.txt\"");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->arguments, std::vector<std::string>{"a b\"&echo pwned>C:\\wbat2\\pwned.txt"});
  EXPECT_EQ(ondra::core::os::batch_command_line(quoted->program, quoted->arguments).error(),
            "o arquivo em lote recebeu um argumento que o Windows poderia executar como outro comando: 'a b\"&echo "
            "pwned>C:\\wbat2\\pwned.txt'. Aspas, %, ! e quebras de linha não podem ser passados com segurança a um "
            "arquivo .bat ou .cmd.");
}

// A small folder tree for resolve_uninstaller_program: a program whose path has spaces at three
// levels, and an msiexec.exe both in a "system" folder and in the current one, so the result shows
// which place was used.
class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    root_ = fs::temp_directory_path() / ("ondra-resolve-" + std::to_string(ondra::platform::current_process_id()));
    fs::create_directories(root_ / "Program Files" / "My App");
    fs::create_directories(root_ / "system");
    // An empty file is enough, since these tests resolve a path and do not start it.
    std::ofstream(root_ / "Program Files" / "My App" / "un install.exe") << "";
    std::ofstream(root_ / "system" / "msiexec.exe") << "";
    std::ofstream("msiexec.exe") << "";  // planted in the current folder
  }
  void TearDown() override {
    fs::remove_all(root_);
    // This file lies outside root_, so removing the tree does not take it along.
    fs::remove("msiexec.exe");
  }
  // The split result is dereferenced unchecked, so a command passed here must be one that
  // split_command_line accepts. With with_system_folder false the lookup answers nothing for any
  // name.
  ResolvedUninstaller resolve(const std::string& command, bool with_system_folder = true) {
    return resolve_uninstaller_program(*split_command_line(command),
                                       [&](std::string_view name) -> std::optional<std::string> {
                                         if (!with_system_folder || name != "msiexec.exe") return std::nullopt;
                                         return (root_ / "system" / "msiexec.exe").string();
                                       });
  }
  fs::path root_;
};

TEST_F(Resolution, AnUnquotedPathWithSpacesIsFoundByJoiningTokens) {
  // Unquoted, the path falls into four tokens after splitting: ".../Program", "Files/My", "App/un"
  // and "install.exe". Joined with spaces they name an existing file, and what is left, "/S",
  // becomes the arguments.
  const auto resolved = resolve((root_ / "Program Files" / "My App" / "un install.exe").string() + " /S");
  EXPECT_EQ(resolved.program, (root_ / "Program Files" / "My App" / "un install.exe").string());
  EXPECT_EQ(resolved.arguments, std::vector<std::string>{"/S"});
}

TEST_F(Resolution, AQuotedPathIsTheProgramAndAFolderCountsAsExisting) {
  const auto quoted = resolve("\"" + (root_ / "Program Files" / "My App" / "un install.exe").string() + "\" /S /Q");
  EXPECT_EQ(quoted.arguments, (std::vector<std::string>{"/S", "/Q"}));
  // Resolution asks whether the path exists, not whether it can be started. A folder is therefore
  // accepted here and fails only at the start, as AProgramThatCannotStartIsAnsweredWithItsReason
  // shows.
  EXPECT_EQ(resolve((root_ / "system").string() + " /x").program, (root_ / "system").string());
}

TEST_F(Resolution, ABareNameIsLookedUpInTheSystemFolderOnly) {
  EXPECT_EQ(resolve("msiexec.exe /X{1-2}").program, (root_ / "system" / "msiexec.exe").string());
  // The file planted in the current folder is never taken.
  const auto without = resolve("msiexec.exe /X{1-2}", false);
  EXPECT_EQ(without.program, std::nullopt);
  // A full path to a missing file also ends without a program.
  EXPECT_EQ(resolve((root_ / "gone.exe").string() + " /S").program, std::nullopt);
}

TEST(ExitMessages, ByTheSignedExitCode) {
  EXPECT_EQ(uninstaller_exit_messages(0), std::vector<std::string>{"O desinstalador terminou com sucesso"});
  // Some codes have more than one line to tell: here the failure comes first and a hint on its
  // cause second.
  EXPECT_EQ(uninstaller_exit_messages(1603),
            (std::vector<std::string>{"O Windows Installer falhou (código 1603)",
                                      "O fabricante pode exigir a versão anterior do produto instalada ou o "
                                      "cancelamento do reinício pendente."}));
  EXPECT_EQ(uninstaller_exit_messages(1602), std::vector<std::string>{"O usuário cancelou a desinstalação"});
  // These codes are above the signed range, so the cast turns 0xC0000135 into -1073741515. The
  // function must know them by that negative value.
  EXPECT_EQ(uninstaller_exit_messages(static_cast<std::int32_t>(0xC0000135u)),
            std::vector<std::string>{"Falta um componente do Windows para executar o desinstalador"});
  EXPECT_EQ(uninstaller_exit_messages(static_cast<std::int32_t>(0xC000007Bu)),
            std::vector<std::string>{"O desinstalador é de uma arquitetura diferente da deste computador"});
  // A code without a text of its own is named by its number, with its sign: -5 is shown as -5 and
  // not as 4294967291.
  EXPECT_EQ(uninstaller_exit_messages(42), std::vector<std::string>{"O desinstalador terminou com código 42"});
  EXPECT_EQ(uninstaller_exit_messages(-5), std::vector<std::string>{"O desinstalador terminou com código -5"});
}

// Whole runs: the session store, the emulated registry and the restore-point facilities are
// the test's own; the uninstallers are real children.
class Runs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-runs-" + std::to_string(ondra::platform::current_process_id()));
    fs::create_directories(root_);
    // No time is given to watching for the registry entry to go, so a test whose entry stays is
    // not held up by that wait.
    services_.timings.watch_entry_for = std::chrono::milliseconds(0);
    // Answers "not elevated", so no real restore point is made, and counts the calls. The count
    // tells a test whether a run got as far as the restore point.
    services_.restore_points.is_elevated = [this] {
      ++restore_point_checks_;
      return false;
    };
    services_.restore_points.load_library = [] { return nullptr; };
    services_.restore_points.monotonic_now = [] { return ondra::core::monotonic_now(); };
  }
  void TearDown() override {
    fs::remove_all(root_);
    // Checked after each test of this fixture: a registry handle opened during a run and not
    // closed fails the test, on the refused paths too.
    EXPECT_EQ(registry_.open_handles(), 0u);
  }

  // Registers the command under one fixed key and opens a session for it. A second call overwrites
  // the first command, which is how one test goes through several.
  std::string start(const std::string& uninstall_string) {
    const std::string key = "HKLM\\" + std::string(kUninstallKeyPath) + "\\App";
    registry_.set_string(key, "DisplayName", "App");
    registry_.set_string(key, "UninstallString", uninstall_string);
    // The app id is the same on each call, so a list kept from an earlier one could still hold the
    // previous command.
    installed_.clear();
    auto info = start_uninstall_session(services_, "HKLM|" + std::string(kUninstallKeyPath) + "\\App|64");
    EXPECT_TRUE(info) << info.error();
    return info->token;
  }
  // The test uninstaller built beside this test, with its options.
  static std::string uninstaller(const std::string& options) {
    auto own = ondra::platform::own_executable_path();
    // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in a void
    // function.
    EXPECT_TRUE(own) << own.error();
    fs::path fake = ondra::core::path_from_utf8(own ? *own : std::string());
    // The extension is copied from the test's own executable, so the name fits a system that uses
    // ".exe" and one that uses none.
    fake.replace_filename("fake_uninstaller" + fake.extension().string());
    return "\"" + ondra::core::path_to_utf8(fake) + "\" " + options;
  }

  // These three stand before services_ because it is built from them and works on the same
  // objects: a test looks into sessions_ and registry_ directly to see what a run did to them.
  EmulatedRegistry registry_;
  InstalledAppsCache installed_;
  UninstallSessionStore sessions_;
  // The lookup for bare program names finds nothing, so in this fixture a command such as
  // "msiexec.exe /X{1}" cannot be resolved.
  UninstallerServices services_{registry_, installed_, sessions_, {}, [](std::string_view) { return std::nullopt; },
                                {}};
  fs::path root_;
  int restore_point_checks_ = 0;
};

TEST_F(Runs, AnEntryLeftInPlaceIsNotedAndTheSessionIsKept) {
  // Without --remove the uninstaller leaves its key alone, so the entry is still registered when
  // it exits with 3.
  const std::string token = start(uninstaller("--exit 3"));
  auto result = run_app_uninstaller(services_, token, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->messages, std::vector<std::string>{"O desinstalador terminou com código 3"});
  EXPECT_FALSE(result->entry_removed);
  EXPECT_EQ(result->detection_note,
            "A janela do desinstalador fechou, mas o Windows ainda lista este programa. A limpeza de resíduos não foi "
            "recomendada.");
  EXPECT_EQ(result->restore_point, std::nullopt);
  EXPECT_EQ(result->targets.skipped_reason, std::nullopt);
  // take moves the session out of the store, so its success shows that the run, which needs the
  // session itself, had put it back.
  EXPECT_TRUE(sessions_.take(token));
}

TEST_F(Runs, ARefusedCommandMakesNoRestorePointAndKeepsTheSession) {
  // Three ways to have no program: a full path to a missing file, a quote that is not closed, and
  // a bare name the lookup does not know.
  for (const std::string& command :
       {(root_ / "gone.exe").string() + " /S", std::string("\"open quote"), std::string("msiexec.exe /X{1}")}) {
    const std::string token = start(command);
    restore_point_checks_ = 0;
    auto result = run_app_uninstaller(services_, token, true);
    // A restore point was asked for, so a count of 0 shows that the command is checked first.
    // Otherwise a run that cannot happen would still try to make one.
    EXPECT_EQ(restore_point_checks_, 0);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error() == "O caminho do desinstalador não existe mais neste computador." ||
                result.error() == "O comando de desinstalação registrado é inválido")
        << result.error();
    EXPECT_TRUE(sessions_.take(token));
  }
}

TEST_F(Runs, ARestorePointThatCannotBeMadeDoesNotStopTheRun) {
  const std::string token = start(uninstaller("--exit 0"));
  auto result = run_app_uninstaller(services_, token, true);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->restore_point);
  // The failed restore point is reported within a successful result, and the exit message below
  // shows that the uninstaller ran all the same.
  EXPECT_FALSE(result->restore_point->created);
  EXPECT_EQ(result->restore_point->description, "Ondra antes de desinstalar App");
  EXPECT_EQ(result->messages, std::vector<std::string>{"O desinstalador terminou com sucesso"});
}

TEST_F(Runs, AProgramThatCannotStartIsAnsweredWithItsReason) {
  // Starting a folder is refused as access denied on both systems.
  const fs::path folder = root_ / "a folder";
  fs::create_directories(folder);
  // The quotes keep the space in "a folder" inside the program path. The folder exists, so it
  // passes resolution and the error comes from the attempt to start it.
  const std::string token = start("\"" + folder.string() + "\"");
  auto result = run_app_uninstaller(services_, token, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Não foi possível executar " + folder.string() +
                                ": o Windows exigiu elevação e o Ondra não está como administrador");
  EXPECT_TRUE(sessions_.take(token));
}

TEST_F(Runs, AFileThatIsNoProgramIsAnsweredWithTheSystemsReason) {
  const fs::path not_executable = root_ / "plain.exe";
  std::ofstream(not_executable) << "data";
  const std::string token = start(not_executable.string());
  auto result = run_app_uninstaller(services_, token, false);
  ASSERT_FALSE(result);
#ifdef _WIN32
  // Windows reads it as a program of a format it does not know, not as access denied.
  EXPECT_TRUE(result.error().starts_with("Não foi possível executar " + not_executable.string() + ": "))
      << result.error();
  EXPECT_TRUE(result.error().ends_with(" (os error 193)")) << result.error();
#else
  // The file was created without execute permission, so the start is refused as access denied and
  // gets the same text as the folder above.
  EXPECT_EQ(result.error(), "Não foi possível executar " + not_executable.string() +
                                ": o Windows exigiu elevação e o Ondra não está como administrador");
#endif
}

TEST_F(Runs, AnUninstallerStillRunningAtTheLimitIsReportedAsTimedOutAndLeftRunning) {
  // The limit of 50 ms is far below the 120000 ms the uninstaller sleeps, so even a slow machine
  // reaches the limit first.
  services_.timings.give_up_after = std::chrono::milliseconds(50);
  services_.timings.poll_every = std::chrono::milliseconds(10);
  const fs::path pid_file = root_ / "uninstaller.pid";
  const std::string token = start(uninstaller("--pid-file \"" + pid_file.string() + "\" --sleep-ms 120000"));
  auto result = run_app_uninstaller(services_, token, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->exit_code, std::nullopt);
  EXPECT_EQ(result->messages,
            std::vector<std::string>{"O desinstalador continua em execução e o Ondra parou de aguardá-lo. Confira na "
                                     "tela se a remoção terminou."});
  // The entry is still registered here too, but the note about it belongs to an uninstaller that
  // has ended, and this one has not.
  EXPECT_EQ(result->detection_note, std::nullopt);
  const std::uint32_t pid = read_pid(pid_file);
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(still_running(pid));
  // The user's uninstaller is not among the children the program ends when it exits.
  ondra::core::end_running_children();
  EXPECT_TRUE(still_running(pid));
  // Nothing else ends this process, which would otherwise sleep on for the rest of its 120 s.
  end_own(pid);
  EXPECT_TRUE(gone_within(pid, 60s));
}

TEST_F(Runs, AnUninstallerThatExitsLeavingAHelperRunningIsSeenEndedAtOnce) {
  // The helper holds the standard handles it inherited for 120 s: a run that waited on them
  // would reach the limit instead of the exit code.
  services_.timings.give_up_after = std::chrono::milliseconds(60'000);
  // With a 10 ms poll the exit is seen soon after it happens, and the 60 s limit lies well below
  // the 120 s of the helper. Waiting for the helper would therefore show as timed_out.
  services_.timings.poll_every = std::chrono::milliseconds(10);
  const fs::path helper_file = root_ / "helper.pid";
  const std::string token = start(uninstaller("--helper \"" + helper_file.string() + "\" --exit 0"));
  auto result = run_app_uninstaller(services_, token, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->messages, std::vector<std::string>{"O desinstalador terminou com sucesso"});
  const std::uint32_t helper = read_pid(helper_file);
  ASSERT_NE(helper, 0u);
  // Checked before it is ended: only a helper that is still alive proves that the run returned
  // without waiting for it.
  EXPECT_TRUE(still_running(helper));
  end_own(helper);
}

TEST_F(Runs, AProgramsArgumentsReachItAsTextWithCmdExesCharactersInThem) {
  // A shell would cut the command at "&" and treat the brackets and "^" as its own. read_pid finds
  // the file only if the whole name arrived as one unchanged argument.
  const fs::path pid_file = root_ / "a&b (x)^y.pid";
  const std::string token = start(uninstaller("--pid-file \"" + pid_file.string() + "\" --exit 0"));
  auto result = run_app_uninstaller(services_, token, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_NE(read_pid(pid_file), 0u);
}

#ifdef _WIN32
// A batch file, which Windows runs through cmd.exe: the registered commands that once ran a
// second command of their own.
class BatchRuns : public Runs {
 protected:
  // A batch file that writes the arguments it was given to "args.txt" beside it.
  fs::path batch_file(const std::string& folder_name, const std::string& name) {
    const fs::path folder = root_ / folder_name;
    fs::create_directories(folder);
    const fs::path script = folder / name;
    // "%1" without "~" keeps the quotes around an argument, so args.txt shows how cmd.exe was
    // given it. The same quotes keep "&" and ">" as text when the echo line itself is read.
    std::ofstream(script) << "@echo off\r\necho %1 %2 %3 > \"" << (folder / "args.txt").string()
                          << "\"\r\nexit /b 0\r\n";
    return script;
  }
  static std::string written_arguments(const fs::path& script) {
    const auto text = ondra::core::read_file(script.parent_path() / "args.txt");
    // Trimming drops the line break of echo and the spaces left by parameters that were not given.
    // "(nothing)" tells a script that did not run from one that ran without arguments.
    return text ? std::string(ondra::core::trim(*text)) : std::string("(nothing)");
  }
};

TEST_F(BatchRuns, AnUnquotedCommandsOperatorsReachTheBatchFileAsText) {
  for (const std::string name : {"un.bat", "UN.BAT", "un.cmd"}) {
    const fs::path script = batch_file("wbat-" + name, name);
    const fs::path pwned = script.parent_path() / "pwned.txt";
    // Splitting at spaces gives the three arguments the script echoes: "x&echo",
    // "pwned>...pwned.txt" and "a|b".
    const std::string token = start(script.string() + " x&echo pwned>" + pwned.string() + " a|b");
    auto result = run_app_uninstaller(services_, token, false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0) << name;
    EXPECT_EQ(written_arguments(script), "\"x&echo\" \"pwned>" + pwned.string() + "\" \"a|b\"") << name;
    // This file would appear if the part after "&" had been run as a command of its own.
    EXPECT_FALSE(fs::exists(pwned)) << name;
  }
}

TEST_F(BatchRuns, AQuoteInsideAnArgumentIsRefusedBeforeAnythingRuns) {
  const fs::path script = batch_file("wbat2", "un.bat");
  const fs::path pwned = script.parent_path() / "pwned.txt";
  // The argument as it reads after splitting. The registered form below differs by the backslash
  // before the inner quote, which the split removes, and the error must show this form.
  const std::string argument = "a b\"&echo pwned>" + pwned.string();
  const std::string token = start("\"" + script.string() + "\" \"a b\\\"&echo pwned>" + pwned.string() + "\"");
  restore_point_checks_ = 0;
  auto result = run_app_uninstaller(services_, token, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Não foi possível executar " + script.string() +
                                ": o arquivo em lote recebeu um argumento que o Windows poderia executar como outro "
                                "comando: '" +
                                argument +
                                "'. Aspas, %, ! e quebras de linha não podem ser passados com segurança a um arquivo "
                                ".bat ou .cmd.");
  // Quoting for cmd.exe is decided before the restore point, so a refused argument costs none.
  EXPECT_EQ(restore_point_checks_, 0);
  EXPECT_FALSE(fs::exists(pwned));
  // The script writes args.txt as its first act, so its absence shows that the batch file was not
  // started either.
  EXPECT_FALSE(fs::exists(script.parent_path() / "args.txt"));
  EXPECT_TRUE(sessions_.take(token));
}
#endif

TEST(ChildrenAtExit, AToolStillRunningIsEndedWhenTheProgramExits) {
  const fs::path pid_file =
      fs::temp_directory_path() / ("ondra-kept-" + std::to_string(ondra::platform::current_process_id()) + ".pid");
  // A file left by an earlier process with the same id would give read_pid a stale number.
  fs::remove(pid_file);
  // The call blocks until its child ends, so it runs on another thread while this one ends the
  // child. Its 180 s deadline is longer than the 120 s sleep.
  auto run = std::async(std::launch::async, [&] {
    return ondra::core::run_hidden_with_deadline(
        ondra::core::hidden_command(FAKE_UNINSTALLER_PATH, {"--pid-file", pid_file.string(), "--sleep-ms", "120000"}),
        180s, 10ms, ondra::core::kMessageOutputCap);
  });
  // Waiting for the id makes sure that the child has started; ending the children earlier could
  // find none to end.
  const std::uint32_t pid = read_pid(pid_file);
  fs::remove(pid_file);
  // Only recorded here and checked after run.get(), so the child is ended and the thread finished
  // before any check can leave the test.
  const bool was_running = pid != 0 && still_running(pid);
  ondra::core::end_running_children();
  auto out = run.get();
  EXPECT_TRUE(was_running);
  ASSERT_TRUE(out) << out.error();
  // The run came back because its child was ended from outside, not because its own deadline
  // passed. The exit code other than 0 agrees with that.
  EXPECT_FALSE(out->timed_out);
  EXPECT_NE(out->exit_code, 0);
  EXPECT_FALSE(still_running(pid));
}

TEST_F(Runs, ATakenSessionIsExpiredToASecondRun) {
  const std::string token = start(uninstaller("--exit 0"));
  // The lease stays in this variable and is not put back, so the store does not know the token
  // during the run.
  auto lease = sessions_.take(token);
  EXPECT_EQ(run_app_uninstaller(services_, token, false).error(),
            "Sessão de desinstalação expirou. Abra a lista novamente.");
}

}  // namespace
