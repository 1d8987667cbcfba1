// Children as Windows (or Wine) starts them: Windows tools from the system folder whatever
// the current folder holds, no secret of the program's environment passed on, a batch
// file's arguments kept from cmd.exe's reading whoever starts it, and every run within its
// deadline and its output cap.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "core/child_process.hpp"
#include "core/files.hpp"
#include "core/os/child_processes.hpp"
#include "core/text.hpp"
#include "platform/hardware_tools.hpp"
#include "platform/own_executable.hpp"
#include "platform/process_id.hpp"

namespace ondra::platform {
namespace {

namespace fs = std::filesystem;

std::string folder_of(UINT(WINAPI* read)(LPWSTR, UINT)) {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = read(folder, MAX_PATH);
  EXPECT_NE(length, 0u);
  return core::path_to_utf8(fs::path(std::wstring(folder, length)));
}

TEST(WindowsChildProcesses, EachWindowsToolIsStartedFromTheSystemFolder) {
  const std::string system = folder_of(::GetSystemDirectoryW);
  for (const char* tool : {"sc.exe", "reg.exe", "taskkill.exe", "wevtutil.exe", "wsl.exe", "where.exe", "REG.EXE"}) {
    auto program = core::os::launch_program(core::hidden_command(tool));
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ(*program, system + "\\" + tool);
  }
  // PowerShell lives in a folder of its own below the system folder.
  EXPECT_EQ(core::os::launch_program(core::hidden_command("powershell.exe")).value(),
            system + "\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(core::os::launch_program(core::hidden_command("explorer.exe")).value(),
            folder_of(::GetWindowsDirectoryW) + "\\explorer.exe");
  // Anything else, and a tool named with its folder, is started as given.
  for (const char* given : {"codex", "C:\\Tools\\reg.exe", "winget.exe"})
    EXPECT_EQ(core::os::launch_program(core::hidden_command(given)).value(), given);
}

TEST(WindowsChildProcesses, AToolPlantedInTheCurrentFolderIsNeverStarted) {
  // A copy of this test program named reg.exe: started with this argument it would list its
  // tests; the system's reg.exe refuses the argument.
  auto own = own_executable_path();
  ASSERT_TRUE(own) << own.error();
  const fs::path folder = fs::temp_directory_path() / ("ondra-planted-" + std::to_string(current_process_id()));
  fs::create_directories(folder);
  fs::copy_file(core::path_from_utf8(*own), folder / "reg.exe", fs::copy_options::overwrite_existing);
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  auto run =
      core::run_hidden_with_deadline(core::hidden_command("reg.exe", {"--gtest_list_tests"}), std::chrono::seconds(60),
                                     std::chrono::milliseconds(20), core::kListOutputCap);
  fs::current_path(previous);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes.find("WindowsChildProcesses."), std::string::npos) << run->stdout_bytes;
  EXPECT_NE(run->exit_code, 0);
}

TEST(WindowsChildProcesses, AChildLacksTheSecretsUnlessItAsksForOne) {
  ::SetEnvironmentVariableW(L"GOOGLE_CLIENT_SECRET", L"secret-test");
  ::SetEnvironmentVariableW(L"CLAUDE_CODE_OAUTH_TOKEN", L"sk-ant-test");
  auto plain = core::run_hidden_with_deadline(core::hidden_command("cmd.exe", {"/c", "set"}), std::chrono::seconds(60),
                                              std::chrono::milliseconds(20), core::kListOutputCap);
  core::HiddenCommand asking = core::hidden_command("cmd.exe", {"/c", "set"});
  asking.passed_secrets = {"GOOGLE_CLIENT_SECRET"};
  auto asked = core::run_hidden_with_deadline(asking, std::chrono::seconds(60), std::chrono::milliseconds(20),
                                              core::kListOutputCap);
  ::SetEnvironmentVariableW(L"GOOGLE_CLIENT_SECRET", nullptr);
  ::SetEnvironmentVariableW(L"CLAUDE_CODE_OAUTH_TOKEN", nullptr);
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_NE(core::to_lower_ascii(plain->stdout_bytes).find("path="), std::string::npos);
  EXPECT_EQ(plain->stdout_bytes.find("secret-test"), std::string::npos);
  EXPECT_EQ(plain->stdout_bytes.find("sk-ant-test"), std::string::npos);
  EXPECT_NE(asked->stdout_bytes.find("GOOGLE_CLIENT_SECRET=secret-test"), std::string::npos);
  EXPECT_EQ(asked->stdout_bytes.find("sk-ant-test"), std::string::npos);
}

TEST(WindowsChildProcesses, ABatchFileGetsItsArgumentsAsTextOrDoesNotStart) {
  const fs::path folder = fs::temp_directory_path() / ("ondra-batch-" + std::to_string(current_process_id()));
  fs::create_directories(folder);
  const fs::path script = folder / "eco.CMD";
  std::ofstream(script) << "@echo off\r\necho [%1] [%2] [%3]\r\n";
  const std::string marker = core::path_to_utf8(folder / "second.txt");
  const std::string path = core::path_to_utf8(script);
  auto echoed =
      core::run_hidden_with_deadline(core::hidden_command(path, {"a&echo x>" + marker, "b|c^d<e", "/S"}),
                                     std::chrono::seconds(60), std::chrono::milliseconds(20), core::kListOutputCap);
  auto refused =
      core::run_hidden_with_deadline(core::hidden_command(path, {"100%", "x&echo x>" + marker}),
                                     std::chrono::seconds(60), std::chrono::milliseconds(20), core::kListOutputCap);
  const bool second_command_ran = fs::exists(folder / "second.txt");
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->stdout_bytes, "[\"a&echo x>" + marker + "\"] [\"b|c^d<e\"] [/S]\r\n");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("o arquivo em lote recebeu um argumento")) << refused.error();
  EXPECT_FALSE(second_command_ran);
}

// Children that the tests below start from this very binary; they never run by themselves.
constexpr const char* kMarkerVariable = "ONDRA_TEST_CHILD_MARKER";

TEST(WindowsChildHelper, DISABLED_PrintsFourMebibytesThenWithoutEnd) {
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 64; ++i) std::fwrite(block.data(), 1, block.size(), stdout);
  std::fflush(stdout);
  if (const char* marker = std::getenv(kMarkerVariable)) std::ofstream(marker) << "read";
  for (;;) std::fwrite(block.data(), 1, block.size(), stdout);
}

TEST(WindowsChildHelper, DISABLED_NeverEnds) {
  for (;;) ::Sleep(1000);
}

// Ends once the file that the marker variable names exists.
TEST(WindowsChildHelper, DISABLED_WaitsForItsGate) {
  const char* gate = std::getenv(kMarkerVariable);
  while (gate && !fs::exists(gate)) ::Sleep(20);
}

core::HiddenCommand own_test(const std::string& name) {
  auto own = own_executable_path();
  EXPECT_TRUE(own) << own.error();
  return core::hidden_command(own ? *own : std::string(),
                              {"--gtest_also_run_disabled_tests", "--gtest_filter=WindowsChildHelper." + name});
}

// The child writes a marker only once the runner has read 4 MiB of its output, and the caller
// gives up when it sees it: the run lasts as long as the reading, whatever the machine's speed.
TEST(WindowsChildProcesses, OutputWithoutEndIsReadAndDroppedPastTheCap) {
  const fs::path marker = fs::temp_directory_path() / ("ondra-endless-" + std::to_string(current_process_id()));
  fs::remove(marker);
  ::SetEnvironmentVariableW(L"ONDRA_TEST_CHILD_MARKER", marker.wstring().c_str());
  auto out = core::run_hidden_until(own_test("DISABLED_PrintsFourMebibytesThenWithoutEnd"), std::chrono::minutes(10),
                                    std::chrono::milliseconds(20), core::OutputCap{64 * 1024},
                                    [&] { return fs::exists(marker); });
  ::SetEnvironmentVariableW(L"ONDRA_TEST_CHILD_MARKER", nullptr);
  std::error_code ignored;
  fs::remove(marker, ignored);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->timed_out);
  EXPECT_TRUE(out->output_cut);
  EXPECT_EQ(out->stdout_bytes.size(), std::size_t{64 * 1024});
}

TEST(WindowsChildProcesses, AChildThatHangsIsEndedAtItsDeadline) {
  auto out = core::run_hidden_with_deadline(own_test("DISABLED_NeverEnds"), std::chrono::milliseconds(500),
                                            std::chrono::milliseconds(20), core::kMessageOutputCap);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->timed_out);
  EXPECT_FALSE(out->exit_code.has_value());
}

// The program's exit ends its readings with their jobs, and leaves the user's work (an
// upgrade) in a job of its own to run to its end.
TEST(WindowsChildProcesses, TheProgramsExitEndsReadingsAndLeavesTheUsersWorkRunning) {
  const fs::path gate = fs::temp_directory_path() / ("ondra-gate-" + std::to_string(current_process_id()));
  fs::remove(gate);
  ::SetEnvironmentVariableW(L"ONDRA_TEST_CHILD_MARKER", gate.wstring().c_str());
  const auto start = [](const char* helper, core::ChildWork work, std::promise<void>& started) {
    core::OutputObserver observer;
    observer.started = [&started] { started.set_value(); };
    return core::run_hidden_streaming(own_test(helper), work, std::chrono::minutes(10), std::chrono::milliseconds(20),
                                      observer);
  };
  std::promise<void> work_started, reading_started;
  auto work = std::async(std::launch::async, start, "DISABLED_WaitsForItsGate", core::ChildWork::user_started,
                         std::ref(work_started));
  auto reading =
      std::async(std::launch::async, start, "DISABLED_NeverEnds", core::ChildWork::reading, std::ref(reading_started));
  work_started.get_future().wait();
  reading_started.get_future().wait();
  core::end_running_children();
  auto ended = reading.get();
  std::ofstream(gate).put('\n');
  auto finished = work.get();
  ::SetEnvironmentVariableW(L"ONDRA_TEST_CHILD_MARKER", nullptr);
  std::error_code ignored;
  fs::remove(gate, ignored);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_NE(ended->exit_code, 0);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->exit_code, 0);
}

// Never a bare name, which Windows would look for in the current folder first.
TEST(WindowsChildProcesses, NvidiaSmiIsStartedByItsFullPathInItsInstallFolders) {
  const std::string program = nvidia_smi_program();
  wchar_t program_files[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"ProgramFiles", program_files, MAX_PATH);
  const auto paths = nvidia_smi_install_paths(
      folder_of(::GetSystemDirectoryW),
      length > 0 && length < MAX_PATH ? core::path_to_utf8(fs::path(std::wstring(program_files, length))) : "");
  ASSERT_FALSE(paths.empty());
  EXPECT_NE(std::find(paths.begin(), paths.end(), program), paths.end()) << program;
  EXPECT_TRUE(fs::path(core::path_from_utf8(program)).is_absolute()) << program;
}

}  // namespace
}  // namespace ondra::platform
