#include "core/child_process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include "core/code_pages.hpp"
#include "core/text.hpp"

namespace ondra::core {
namespace {

using namespace std::chrono_literals;

TEST(RunHidden, DrainsBothPipesPastWhatAPipeHolds) {
  // 1 MiB on each stream: a runner that read one pipe to its end before the other would
  // deadlock with the child blocked on the full second pipe.
  auto out = run_hidden_with_deadline(
      hidden_command(
          "sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' a; head -c 1048576 /dev/zero | tr '\\0' b >&2; exit 3"}),
      60s, 10ms, kListOutputCap);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->stdout_bytes.size(), 1048576u);
  EXPECT_EQ(out->stderr_bytes.size(), 1048576u);
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_FALSE(out->timed_out);
}

// A child that prints more than the cap ends on its own: what is past the cap is still read,
// so it never blocks on a full pipe, and only the cap's worth is kept.
TEST(RunHidden, KeepsEachStreamUpToItsCapAndReadsTheRestAway) {
  struct Case {
    const char* script;
    bool on_standard_output;
  };
  for (const Case& c :
       {Case{"head -c 16777216 /dev/zero; exit 5", true}, Case{"head -c 16777216 /dev/zero >&2; exit 5", false}}) {
    SCOPED_TRACE(c.script);
    auto out = run_hidden_with_deadline(hidden_command("sh", {"-c", c.script}), 120s, 10ms, OutputCap{1 << 20});
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->exit_code, 5);
    EXPECT_FALSE(out->timed_out);
    EXPECT_TRUE(out->output_cut);
    EXPECT_EQ((c.on_standard_output ? out->stdout_bytes : out->stderr_bytes).size(), std::size_t{1} << 20);
    EXPECT_TRUE((c.on_standard_output ? out->stderr_bytes : out->stdout_bytes).empty());
  }
}

TEST(RunHidden, OutputWithinItsCapIsWholeAndNotMarkedCut) {
  auto out = run_hidden_with_deadline(hidden_command("sh", {"-c", "printf 12345678"}), 60s, 10ms, OutputCap{8});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->stdout_bytes, "12345678");
  EXPECT_FALSE(out->output_cut);
}

TEST(RunHidden, PassesArgumentsWithoutAShell) {
  auto out =
      run_hidden_with_deadline(hidden_command("printf", {"%s|", "a b", "$HOME", ";ls"}), 60s, 10ms, kMessageOutputCap);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->stdout_bytes, "a b|$HOME|;ls|");
}

TEST(RunHidden, ReportsAChildThatCannotStart) {
  auto out = run_hidden_with_deadline(hidden_command("ondra-no-such-tool-here"), 60s, 10ms, kMessageOutputCap);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Arquivo ou pasta não encontrado (os error 2)");
}

TEST(RunHiddenWithDeadline, KillsAndReapsAChildThatOutlivesIt) {
  // The sleeps outlast any test run: a runner that waited for them, or for the pipe the
  // background one holds, would never answer. The deadline leaves the echo time enough on a
  // loaded machine.
  auto out = run_hidden_with_deadline(hidden_command("sh", {"-c", "echo started; sleep 600 & sleep 600"}), 5s, 20ms,
                                      kMessageOutputCap);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->timed_out);
  EXPECT_FALSE(out->exit_code.has_value());
  EXPECT_EQ(out->stdout_bytes, "started\n");
}

TEST(RunHiddenUntil, KillsTheChildOnceItsCallerGivesUp) {
  std::atomic<bool> given_up = false;
  auto run = std::async(std::launch::async, [&] {
    return run_hidden_until(hidden_command("sh", {"-c", "echo started; sleep 60"}), 120s, 10ms, kMessageOutputCap,
                            [&] { return given_up.load(); });
  });
  std::this_thread::sleep_for(200ms);
  given_up = true;
  auto out = run.get();  // long before the two minutes of its deadline
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->timed_out);
  EXPECT_FALSE(out->exit_code.has_value());
}

TEST(RunHiddenUntil, StartsNothingForACallerThatAlreadyGaveUp) {
  auto out =
      run_hidden_until(hidden_command("ondra-no-such-tool-here"), 5s, 10ms, kMessageOutputCap, [] { return true; });
  ASSERT_TRUE(out.ok());  // not started, so not a failure to start
  EXPECT_TRUE(out->timed_out);
}

TEST(RunHiddenStreaming, HandsEachStreamsBytesOverAsTheyArriveAndKeepsNone) {
  // The child prints its last line only once the observer has been handed the first, so the
  // pieces come apart however busy the machine is; a runner that handed the output over only
  // at the end would see the child wait out its loop and fail the count below.
  const auto go_on = std::filesystem::temp_directory_path() /
                     ("ondra-streaming-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::remove(go_on);
  std::string out_text, err_text;
  int pieces_before_end = 0;
  bool started_first = false;
  OutputObserver observer;
  observer.started = [&] { started_first = out_text.empty() && err_text.empty(); };
  observer.output = [&](OutputStream stream, std::string_view bytes) {
    (stream == OutputStream::standard_output ? out_text : err_text).append(bytes);
    if (out_text.find("three") == std::string::npos) ++pieces_before_end;
    if (out_text.find("one\n") != std::string::npos) std::ofstream touch(go_on);
  };
  const std::string script = "echo one; echo two >&2; i=0; while [ ! -e '" + go_on.string() +
                             "' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done; echo three; exit 4";
  auto out = run_hidden_streaming(hidden_command("sh", {"-c", script}), ChildWork::reading, 120s, 10ms, observer);
  std::filesystem::remove(go_on);
  EXPECT_TRUE(started_first);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out_text, "one\nthree\n");
  EXPECT_EQ(err_text, "two\n");
  EXPECT_GE(pieces_before_end, 1);  // output came before the child ended
  EXPECT_TRUE(out->stdout_bytes.empty());
  EXPECT_EQ(out->exit_code, 4);
}

TEST(RunHiddenWithDeadline, AnswersAChildThatEndsInTime) {
  auto out = run_hidden_with_deadline(hidden_command("sh", {"-c", "echo ok"}), 5s, 10ms, kMessageOutputCap);
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->timed_out);
  EXPECT_TRUE(out->succeeded());
  EXPECT_EQ(out->stdout_bytes, "ok\n");
}

TEST(ChildErrorText, DecodesTrimsOrFallsBack) {
  EXPECT_EQ(child_error_text("  erro já\r\n", "sem saída"), "erro já");
  EXPECT_EQ(child_error_text(" \r\n", "sem saída"), "sem saída");
  // A Brazilian Windows' tool writes code page 850, which Linux stands in with.
  const std::string oem = "O servi\x87o j\xA0 est\xA0 em execu\x87\xC6o.\r\n";
  EXPECT_EQ(child_error_text(oem, ""), std::string(trim(tool_output_text(oem))));
#ifndef _WIN32
  EXPECT_EQ(child_error_text(oem, ""), "O serviço já está em execução.");
#endif
}

TEST(WindowsCommandLine, QuotesAsCommandLineToArgvReadsIt) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"/query"}, "sc.exe /query"},
      {{"a b"}, "sc.exe \"a b\""},
      {{""}, "sc.exe \"\""},
      {{"say \"hi\""}, "sc.exe \"say \\\"hi\\\"\""},
      {{"C:\\dir\\"}, "sc.exe C:\\dir\\"},
      {{"C:\\my dir\\"}, "sc.exe \"C:\\my dir\\\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_command_line("sc.exe", c.args).value(), c.expected);
}

TEST(WindowsCommandLine, CopiesTheProgramNameVerbatim) {
  // Windows reads the program name without escapes: a trailing backslash or one before a
  // quote must reach it unchanged.
  EXPECT_EQ(windows_command_line("C:\\tools\\", {"a"}).value(), "C:\\tools\\ a");
  EXPECT_EQ(windows_command_line("C:\\Program Files\\x\\", {}).value(), "\"C:\\Program Files\\x\\\"");
  EXPECT_EQ(windows_command_line("a\tb.exe", {}).value(), "\"a\tb.exe\"");
  for (const char* refused : {"", "say\\\"hi.exe", "\"sc.exe\""})
    EXPECT_FALSE(windows_command_line(refused, {}).ok()) << refused;
}

TEST(ChildEnvironment, EveryEntryPassesButTheSecretsNotAskedFor) {
  struct Case {
    std::string entry;
    std::vector<std::string> asked;
    bool passes;
  } cases[] = {
      {"PATH=/usr/bin", {}, true},
      {"CLAUDE_CODE_OAUTH_TOKEN=sk-ant", {}, false},
      {"GOOGLE_CLIENT_ID=id", {}, false},
      {"GOOGLE_CLIENT_SECRET=s", {}, false},
      {"google_client_secret=s", {}, false},  // Windows reads names in any case
      {"GOOGLE_CLIENT_SECRET", {}, false},
      {"GOOGLE_CLIENT_SECRETS=x", {}, true},
      {"GOOGLE_CLIENT_ID=id", {"GOOGLE_CLIENT_ID"}, true},
      {"GOOGLE_CLIENT_SECRET=s", {"GOOGLE_CLIENT_ID"}, false},
      {"CLAUDE_CODE_OAUTH_TOKEN=sk-ant", {"claude_code_oauth_token"}, true},
      {"=C:=C:\\Users", {}, true},
      {"", {}, true},
  };
  for (const auto& c : cases) {
    HiddenCommand command = hidden_command("tool");
    command.passed_secrets = c.asked;
    EXPECT_EQ(passes_to_child(c.entry, command), c.passes) << c.entry;
  }
}

TEST(WindowsToolFolder, EachWindowsToolFromItsFolderAndNothingElse) {
  const std::pair<std::string, std::optional<WindowsToolFolder>> cases[] = {
      {"powershell.exe", WindowsToolFolder::system},
      {"sc.exe", WindowsToolFolder::system},
      {"REG.EXE", WindowsToolFolder::system},
      {"taskkill.exe", WindowsToolFolder::system},
      {"wevtutil.exe", WindowsToolFolder::system},
      {"wsl.exe", WindowsToolFolder::system},
      {"Where.exe", WindowsToolFolder::system},
      {"explorer.exe", WindowsToolFolder::windows},
      {"winget.exe", std::nullopt},
      {"reg", std::nullopt},
      {"codex", std::nullopt},
      {"sc.exe.bat", std::nullopt},
  };
  for (const auto& [program, folder] : cases) EXPECT_EQ(windows_tool_folder(program), folder) << program;
}

#ifdef _WIN32
// A tool that answers and exits at once but leaves a helper holding its output (cmd.exe's
// "start /b" hands the helper its own handles): the answer comes when the tool ends, not at
// the deadline the helper far outlasts, and the reading's job ends the helper with the run.
TEST(WindowsToolsThatLeaveAHelper, AreAnsweredWhenTheToolEnds) {
  for (const char* helper : {"start /b ping -n 120 127.0.0.1", "start /b ping -n 120 127.0.0.1 >nul"}) {
    SCOPED_TRACE(helper);
    auto out =
        run_hidden_with_deadline(hidden_command("cmd.exe", {"/c", std::string(helper) + " & echo answer& exit 4"}), 60s,
                                 10ms, kMessageOutputCap);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_FALSE(out->timed_out);
    EXPECT_EQ(out->exit_code, 4);
    EXPECT_EQ(out->stdout_bytes, "answer\r\n");
  }
}
#endif

#ifndef _WIN32
// Whether a process of ours or one our children started still runs (a zombie has ended).
bool still_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// An orphan is reaped by the system a moment after it ends; wait for that, within a bound.
bool gone_within(pid_t pid, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (still_running(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

pid_t read_pid(const std::filesystem::path& file) {
  for (int tries = 0; tries < 6000; ++tries) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("ondra-children-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string file(const char* name) const { return (folder_ / name).string(); }
  std::filesystem::path folder_;
};

TEST(RunHiddenEnvironment, AChildLacksTheSecretsUnlessItAsksForOne) {
  ::setenv("CLAUDE_CODE_OAUTH_TOKEN", "sk-ant-test", 1);
  ::setenv("GOOGLE_CLIENT_ID", "client-test", 1);
  ::setenv("GOOGLE_CLIENT_SECRET", "secret-test", 1);
  const auto environment_of = [](std::vector<std::string> asked) {
    HiddenCommand command = hidden_command("env");
    command.passed_secrets = std::move(asked);
    auto out = run_hidden_with_deadline(command, 60s, 10ms, kListOutputCap);
    EXPECT_TRUE(out.ok());
    return out ? out->stdout_bytes : std::string();
  };
  const std::string plain = environment_of({});
  const std::string asking = environment_of({"GOOGLE_CLIENT_ID"});
  ::unsetenv("CLAUDE_CODE_OAUTH_TOKEN");
  ::unsetenv("GOOGLE_CLIENT_ID");
  ::unsetenv("GOOGLE_CLIENT_SECRET");
  EXPECT_NE(plain.find("PATH="), std::string::npos);
  for (const char* secret : {"sk-ant-test", "client-test", "secret-test"}) {
    EXPECT_EQ(plain.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(asking.find("GOOGLE_CLIENT_ID=client-test\n"), std::string::npos);
  EXPECT_EQ(asking.find("secret-test"), std::string::npos);
  EXPECT_EQ(asking.find("sk-ant-test"), std::string::npos);
}

using EndlessOutput = ScratchFolder;

// Output without end: the child writes a marker only once the runner has read 4 MiB of it,
// and the caller gives up when it sees the marker, so the run lasts as long as the reading,
// whatever the machine's speed.
TEST_F(EndlessOutput, IsReadAndDroppedPastTheCapUntilTheRunEnds) {
  const std::string marker = file("read-4-mib");
  auto out = run_hidden_until(
      hidden_command("sh", {"-c", "head -c 4194304 /dev/zero; : > '" + marker + "'; exec cat /dev/zero"}), 600s, 10ms,
      OutputCap{64 * 1024}, [&] { return std::filesystem::exists(marker); });
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->timed_out);
  EXPECT_TRUE(out->output_cut);
  EXPECT_EQ(out->stdout_bytes.size(), std::size_t{64 * 1024});
}

using KeptChildren = ScratchFolder;

TEST_F(KeptChildren, TheProgramsExitEndsThemWithWhatTheyStarted) {
  // A tool that has started a helper of its own and is still running, as a probe's or an
  // upgrade's can be when the program exits.
  const std::string script =
      "sleep 60 >/dev/null 2>&1 & echo $! > " + file("helper") + "; echo $$ > " + file("tool") + "; exec sleep 60";
  auto run = std::async(std::launch::async, [&] {
    return run_hidden_with_deadline(hidden_command("sh", {"-c", script}), 120s, 10ms, kMessageOutputCap);
  });
  const pid_t tool = read_pid(file("tool"));
  const pid_t helper = read_pid(file("helper"));
  const bool were_running = tool > 0 && helper > 0 && still_running(tool) && still_running(helper);
  end_running_children();
  auto out = run.get();
  ASSERT_TRUE(were_running);
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->exit_code, std::nullopt);  // ended by a signal
  EXPECT_FALSE(still_running(tool));
  EXPECT_TRUE(gone_within(helper, 60s));
}

TEST_F(KeptChildren, WhatAToolLeavesRunningEndsWithItsRun) {
  auto out = run_hidden_with_deadline(
      hidden_command("sh", {"-c", "sleep 60 >/dev/null 2>&1 & echo $! > " + file("helper") + "; exit 0"}), 60s, 10ms,
      kMessageOutputCap);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->exit_code, 0);
  const pid_t helper = read_pid(file("helper"));
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(gone_within(helper, 60s));
}

// Readings started from several threads at once, as the start-up list runs its exports: every
// run's end sweeps for leftovers, and no sweep may take another thread's reading, started
// while it looked, for a leftover.
TEST(KeptChildrenAtOnce, EveryReadingEndsWithItsOwnExitCode) {
  constexpr int kThreads = 16;
  constexpr int kRunsEach = 25;
  std::vector<std::future<std::vector<std::optional<int>>>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::async(std::launch::async, [] {
      std::vector<std::optional<int>> codes;
      for (int i = 0; i < kRunsEach; ++i) {
        auto out = run_hidden_with_deadline(hidden_command("sh", {"-c", "sleep 0.01; exit 3"}), 120s, 1ms, kMessageOutputCap);
        codes.push_back(out.ok() && !out->timed_out ? out->exit_code : std::nullopt);
      }
      return codes;
    }));
  }
  for (auto& thread : threads)
    for (const auto& code : thread.get()) EXPECT_EQ(code, 3);
}

// The same, in a program that was itself started with a mark of another program's run (as a
// test starts ondra-cli): its children between fork and exec show that mark, never one of its own.
TEST(KeptChildrenAtOnce, AProgramStartedWithAMarkEndsNoneOfItsReadings) {
  if (std::getenv("ONDRA_CHILD_RUN") != nullptr) GTEST_SKIP() << "already the inner run";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "ONDRA_CHILD_RUN=reading:1:0 '" + self +
                              "' --gtest_filter=KeptChildrenAtOnce.EveryReadingEndsWithItsOwnExitCode"
                              " --gtest_repeat=4 >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// An upgrade the user started, with the installer it runs, when the program exits: neither is
// ended, and the run goes on to its own end (here once the test opens the gate).
TEST_F(KeptChildren, TheUsersWorkRunsOnThroughTheProgramsExit) {
  const std::string gate = file("gate");
  const std::string script = "sleep 60 >/dev/null 2>&1 & echo $! > " + file("helper") + "; echo $$ > " + file("work") +
                             "; while [ ! -e '" + gate + "' ]; do sleep 0.02; done; exit 0";
  auto run = std::async(std::launch::async, [&] {
    return run_hidden_streaming(hidden_command("sh", {"-c", script}), ChildWork::user_started, 120s, 10ms, {});
  });
  const pid_t work = read_pid(file("work"));
  const pid_t helper = read_pid(file("helper"));
  ASSERT_GT(work, 0);
  ASSERT_GT(helper, 0);
  end_running_children();
  const bool lived_on = still_running(work) && still_running(helper);
  std::ofstream(gate).put('\n');
  auto out = run.get();
  EXPECT_TRUE(lived_on);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_TRUE(still_running(helper));  // what the user's work leaves running is not ours to end
  ::kill(helper, SIGKILL);
  EXPECT_TRUE(gone_within(helper, 60s));
}

using ToolsThatLeaveAHelper = ScratchFolder;

// A tool that answers and exits at once but leaves a helper holding one of its streams (an
// nvidia-smi that starts a daemon): its answer comes when the tool ends, not at the deadline,
// and a reading's helper ends with it, wherever it hides; the user's work's is left running.
TEST_F(ToolsThatLeaveAHelper, AreAnsweredWhenTheToolEnds) {
  struct Case {
    const char* helper;  // started in the background, its pid in $!
    ChildWork work;
    bool helper_ends;
  };
  const Case cases[] = {
      {"sleep 600", ChildWork::reading, true},                         // holds standard output
      {"sleep 600 >/dev/null", ChildWork::reading, true},              // holds standard error
      {"setsid sleep 600", ChildWork::reading, true},                  // a session of its own
      {"setsid sh -c 'sleep 600 & wait' ", ChildWork::reading, true},  // and what it starts
      {"setsid sleep 600", ChildWork::user_started, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.helper);
    std::filesystem::remove(file("helper"));
    const std::string script = std::string(c.helper) + " & echo $! > " + file("helper") + "; echo answer; exit 4";
    std::string printed;
    OutputObserver observer{{}, [&](OutputStream, std::string_view bytes) { printed += bytes; }};
    // A deadline the helper far outlasts: a runner that waited for the pipes to close would
    // answer at it, timed out.
    auto out = c.work == ChildWork::reading
                   ? run_hidden_with_deadline(hidden_command("sh", {"-c", script}), 45s, 10ms, kMessageOutputCap)
                   : run_hidden_streaming(hidden_command("sh", {"-c", script}), c.work, 45s, 10ms, observer);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_FALSE(out->timed_out);
    EXPECT_EQ(out->exit_code, 4);
    EXPECT_EQ(c.work == ChildWork::reading ? out->stdout_bytes : printed, "answer\n");
    const pid_t helper = read_pid(file("helper"));
    ASSERT_GT(helper, 0);
    if (c.helper_ends) {
      EXPECT_TRUE(gone_within(helper, 30s));
    } else {
      EXPECT_TRUE(still_running(helper));
      end_running_children();
      EXPECT_TRUE(still_running(helper));  // not even the program's exit ends the user's
      ::kill(helper, SIGKILL);
      EXPECT_TRUE(gone_within(helper, 30s));
      // Ended, it is the program's to collect, which the next run's end does: no zombie stays.
      ASSERT_TRUE(run_hidden_with_deadline(hidden_command("true"), 45s, 10ms, kMessageOutputCap).ok());
      EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(helper)));
    }
  }
}

// Whatever the program holds open beyond its three streams, inherited or its own, no child
// gets: it sees its standard streams and nothing else.
TEST(ChildDescriptors, AChildGetsItsThreeStreamsAndNothingElse) {
  // Deliberately without close-on-exec, at a number no case takes.
  const int file = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 500);
  ASSERT_GE(file, 500);
  for (const int number : {3, 9, 200, 1000}) {
    SCOPED_TRACE(number);
    ASSERT_EQ(::dup2(file, number), number);
    // The shell lists its own descriptors; the listing's own directory is its child's.
    auto out = run_hidden_with_deadline(hidden_command("sh", {"-c", "ls /proc/$$/fd"}), 60s, 10ms, kMessageOutputCap);
    ::close(number);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->stdout_bytes, "0\n1\n2\n");
  }
  ::close(file);
}

using RunVisible = ScratchFolder;

TEST_F(RunVisible, AProgramThatLeavesAHelperRunningIsSeenEndedWhenItExits) {
  // The helper keeps the standard handles it inherited: a wait on them would last its 120 s
  // and end at the limit instead.
  auto out =
      run_visible(hidden_command("sh", {"-c", "sleep 120 & echo $! > " + file("helper") + "; exit 7"}), 60s, 10ms);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->exit_code, 7);
  const pid_t helper = read_pid(file("helper"));
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(still_running(helper));  // the user's program's helper is none of ours to end
  end_running_children();
  EXPECT_TRUE(still_running(helper));
  ::kill(helper, SIGKILL);
}

TEST_F(RunVisible, OneStillRunningAtTheLimitIsLeftRunning) {
  auto out =
      run_visible(hidden_command("sh", {"-c", "echo $$ > " + file("program") + "; exec sleep 120"}), 200ms, 10ms);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->exit_code, std::nullopt);
  const pid_t program = read_pid(file("program"));
  ASSERT_GT(program, 0);
  EXPECT_TRUE(still_running(program));
  end_running_children();
  EXPECT_TRUE(still_running(program));
  ::kill(program, SIGKILL);
  EXPECT_TRUE(gone_within(program, 60s));  // reaped, not left a zombie
}

TEST_F(RunVisible, AProgramThatCannotStartIsAnError) {
  EXPECT_FALSE(run_visible(hidden_command("ondra-no-such-tool-here"), 1s, 10ms).ok());
}
#endif

}  // namespace
}  // namespace ondra::core
