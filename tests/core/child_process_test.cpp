#include "core/child_process.hpp"

#include <gtest/gtest.h>

namespace ondra::core {
namespace {

using namespace std::chrono_literals;

TEST(RunHidden, DrainsBothPipesPastWhatAPipeHolds) {
  // 1 MiB on each stream: a runner that read one pipe to its end before the other would
  // deadlock with the child blocked on the full second pipe.
  auto out = run_hidden(hidden_command(
      "sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' a; head -c 1048576 /dev/zero | tr '\\0' b >&2; exit 3"}));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->stdout_bytes.size(), 1048576u);
  EXPECT_EQ(out->stderr_bytes.size(), 1048576u);
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_FALSE(out->timed_out);
}

TEST(RunHidden, PassesArgumentsWithoutAShell) {
  auto out = run_hidden(hidden_command("printf", {"%s|", "a b", "$HOME", ";ls"}));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->stdout_bytes, "a b|$HOME|;ls|");
}

TEST(RunHidden, ReportsAChildThatCannotStart) {
  auto out = run_hidden(hidden_command("ondra-no-such-tool-here"));
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().find("No such file"), std::string::npos) << out.error();
}

TEST(RunHiddenWithDeadline, KillsAndReapsAChildThatOutlivesIt) {
  const auto started = std::chrono::steady_clock::now();
  auto out = run_hidden_with_deadline(hidden_command("sh", {"-c", "echo started; sleep 30 & sleep 30"}), 300ms, 20ms);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->timed_out);
  EXPECT_FALSE(out->exit_code.has_value());
  EXPECT_EQ(out->stdout_bytes, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // did not wait for the sleeps
}

TEST(RunHiddenStreaming, HandsEachStreamsBytesOverAsTheyArriveAndKeepsNone) {
  std::string out_text, err_text;
  int pieces_before_end = 0;
  bool started_first = false;
  OutputObserver observer;
  observer.started = [&] { started_first = out_text.empty() && err_text.empty(); };
  observer.output = [&](OutputStream stream, std::string_view bytes) {
    (stream == OutputStream::standard_output ? out_text : err_text).append(bytes);
    if (out_text.find("three") == std::string::npos) ++pieces_before_end;
  };
  auto out = run_hidden_streaming(
      hidden_command("sh", {"-c", "echo one; echo two >&2; sleep 0.2; echo three; exit 4"}), 5s, 10ms, observer);
  EXPECT_TRUE(started_first);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out_text, "one\nthree\n");
  EXPECT_EQ(err_text, "two\n");
  EXPECT_GE(pieces_before_end, 1);  // output came before the child ended
  EXPECT_TRUE(out->stdout_bytes.empty());
  EXPECT_EQ(out->exit_code, 4);
}

TEST(RunHiddenWithDeadline, AnswersAChildThatEndsInTime) {
  auto out = run_hidden_with_deadline(hidden_command("sh", {"-c", "echo ok"}), 5s, 10ms);
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->timed_out);
  EXPECT_TRUE(out->succeeded());
  EXPECT_EQ(out->stdout_bytes, "ok\n");
}

TEST(ChildErrorText, DecodesTrimsOrFallsBack) {
  EXPECT_EQ(child_error_text("  erro\xFF\n", "sem saída"), "erro\xEF\xBF\xBD");
  EXPECT_EQ(child_error_text(" \r\n", "sem saída"), "sem saída");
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
  for (const char* refused : {"", "say\\\"hi.exe", "\"sc.exe\""}) EXPECT_FALSE(windows_command_line(refused, {}).ok()) << refused;
}

}  // namespace
}  // namespace ondra::core
