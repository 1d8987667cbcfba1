/*
 * Checks how taskkill's command line is built and how its answer is turned into an outcome: ended,
 * needs force, or refused. Recorded and hand-written error texts go through the reader with code
 * page 850, as the tool's output may arrive in the console's encoding. The last tests pass a
 * function in place of the real process launch, so no process is ended.
 */
#include "platform/taskkill.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/files.hpp"

namespace ondra::platform {
namespace {

using Kind = EndOutcome::Kind;

// An unreadable fixture gives an empty text, which the forced-termination cases below would report
// as a mismatch.
std::string fixture(const std::string& name) {
  auto text = core::read_file(std::string(MONITOR_FIXTURES) + "/" + name);
  return text ? *text : std::string();
}

core::ChildOutput answer(int exit_code, std::string stderr_bytes) {
  core::ChildOutput output;
  output.exit_code = exit_code;
  output.stderr_bytes = std::move(stderr_bytes);
  return output;
}

TEST(TaskkillArguments, OnePairPerProcessAndForceFirst) {
  EXPECT_EQ(taskkill_arguments({5120, 6044}, false), (std::vector<std::string>{"/PID", "5120", "/PID", "6044"}));
  EXPECT_EQ(taskkill_arguments({7}, true), (std::vector<std::string>{"/F", "/PID", "7"}));
}

TEST(ReadTaskkillAnswer, RecordedAnswers) {
  struct Case {
    core::ChildOutput output;
    EndOutcome outcome;
  };
  // Exit code 0 means ended whatever the text says. Otherwise the wording decides between needing
  // force and a refusal, and the error text is kept trimmed: a blank one becomes empty. In code
  // page 850 the byte C6 is ã.
  const Case cases[] = {
      {answer(0, "anything"), {Kind::ended, ""}},
      {answer(1, fixture("taskkill_forced_en.txt")),
       {Kind::needs_force, core::child_error_text(fixture("taskkill_forced_en.txt"), "")}},
      {answer(1, fixture("taskkill_forced_pt.txt")),
       {Kind::needs_force, core::child_error_text(fixture("taskkill_forced_pt.txt"), "")}},
      {answer(1, fixture("taskkill_access_denied.txt")),
       {Kind::refused, core::child_error_text(fixture("taskkill_access_denied.txt"), "")}},
      {answer(128, " \r\n"), {Kind::refused, ""}},
      // As a Brazilian Windows writes it to the pipe: code page 850, CRLF line ends.
      {answer(1, fixture("taskkill_forced_pt_850.txt")),
       {Kind::needs_force,
        "ERRO: não foi possível finalizar o processo com PID 6044.\r\nMotivo: Este processo SÓ PODE SER ENCERRADO "
        "À FORÇA (com a opção /F)."}},
      {answer(128, "ERRO: o processo \"6044\" n\xC6o foi encontrado.\r\n"),
       {Kind::refused, "ERRO: o processo \"6044\" não foi encontrado."}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_taskkill_answer(c.output, 850), c.outcome) << c.output.stderr_bytes;
}

TEST(NeedsForcedTermination, PhrasesInAnyLetterCase) {
  EXPECT_TRUE(needs_forced_termination("Reason: This process CAN ONLY BE TERMINATED FORCEFULLY."));
  EXPECT_TRUE(needs_forced_termination("Motivo: SOMENTE PODE SER TERMINADO À FORÇA"));
  // In code page 850 the bytes A2, 85 and 87 are ó, à and ç. The literal is split after \x87
  // because the following a is a hex digit and would be read as part of the escape.
  EXPECT_TRUE(
      needs_forced_termination("o processo s\xA2 pode ser terminado \x85 for\x87"
                               "a",
                               850));
  EXPECT_FALSE(needs_forced_termination("ERROR: The process \"5120\" not found."));
  EXPECT_FALSE(needs_forced_termination(""));
}

TEST(EndProcessesWithTaskkill, ToolThatCannotStartIsAFailure) {
  // The runner's own error must come back unchanged, as a failed result and not as a refusal.
  auto ended = end_processes_with_taskkill({5120}, false, [](const core::HiddenCommand& command, const ToolBounds&) {
    EXPECT_EQ(command.program, "taskkill.exe");
    return core::Result<core::ChildOutput>(core::fail("arquivo não encontrado"));
  });
  EXPECT_EQ(ended.error(), "arquivo não encontrado");
}

// A hung taskkill.exe is killed at its deadline and reads as a refusal, with whatever it said.
TEST(EndProcessesWithTaskkill, RunsWithinItsDeadlineAndAHungRunIsARefusal) {
  std::optional<ToolBounds> named;
  auto ended = end_processes_with_taskkill({5120}, false, [&](const core::HiddenCommand&, const ToolBounds& bounds) {
    named = bounds;
    core::ChildOutput killed;
    killed.timed_out = true;
    return core::Result<core::ChildOutput>(killed);
  });
  ASSERT_TRUE(ended.ok()) << ended.error();
  // The killed run has no exit code and said nothing, so the call itself succeeds with a refusal
  // and an empty message.
  EXPECT_EQ(*ended, (EndOutcome{EndOutcome::Kind::refused, ""}));
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->deadline, kTaskkillDeadline);
  EXPECT_EQ(named->output_cap.bytes(), core::kMessageOutputCap.bytes());
}

}  // namespace
}  // namespace ondra::platform
