/*
 * Builds one taskkill.exe run for a whole batch of processes and sorts its answer into ended,
 * needs force or refused. The exit code is looked at first; only a failed run has its error text
 * decoded and searched for known phrases. When the runner itself fails, its error is passed on
 * instead of an outcome.
 */
#include "platform/taskkill.hpp"

#include <algorithm>
#include <array>

#include "core/code_pages.hpp"
#include "platform/text_case.hpp"

namespace ondra::platform {

namespace {

// Kept in lower case because they are searched for in lower-cased text; a capital here would never
// match.
constexpr std::array<std::string_view, 5> kForcedRetryPhrases = {
    "can only be terminated forcefully",  "só pode ser encerrado à força",      "só pode ser terminado à força",
    "somente pode ser encerrado à força", "somente pode ser terminado à força",
};

}  // namespace

std::vector<std::string> taskkill_arguments(const std::vector<std::uint32_t>& ids, bool force) {
  std::vector<std::string> arguments;
  if (force) arguments.emplace_back("/F");
  // Ids 12 and 34 with force give "/F /PID 12 /PID 34".
  for (std::uint32_t id : ids) {
    arguments.emplace_back("/PID");
    arguments.push_back(std::to_string(id));
  }
  return arguments;
}

bool needs_forced_termination(std::string_view error_output, unsigned code_page) {
  // A Brazilian Windows writes "SÓ PODE SER ENCERRADO À FORÇA" in its console code page.
  const std::string text = lower_case_full(core::tool_output_text(error_output, code_page));
  return std::any_of(kForcedRetryPhrases.begin(), kForcedRetryPhrases.end(),
                     [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; });
}

EndOutcome read_taskkill_answer(const core::ChildOutput& output, unsigned code_page) {
  if (output.exit_code == 0) return {EndOutcome::Kind::ended, {}};
  const std::string error_output = core::tool_output_text(output.stderr_bytes, code_page);
  // The text is already UTF-8 here, so the second decoding inside needs_forced_termination leaves
  // it as it is.
  const auto kind =
      needs_forced_termination(error_output, code_page) ? EndOutcome::Kind::needs_force : EndOutcome::Kind::refused;
  return {kind, core::child_error_text(error_output, "")};
}

core::Result<EndOutcome> end_processes_with_taskkill(const std::vector<std::uint32_t>& ids, bool force,
                                                     const ToolRunner& run) {
  auto answer = run(core::hidden_command("taskkill.exe", taskkill_arguments(ids, force)),
                    ToolBounds{kTaskkillDeadline, core::kMessageOutputCap});
  if (!answer) return core::fail(answer.error());
  return read_taskkill_answer(*answer);
}

}  // namespace ondra::platform
