#include "platform/taskkill.hpp"

#include <algorithm>
#include <array>

#include "platform/text_case.hpp"

namespace ondra::platform {

namespace {

constexpr std::array<std::string_view, 5> kForcedRetryPhrases = {
    "can only be terminated forcefully",  "só pode ser encerrado à força",      "só pode ser terminado à força",
    "somente pode ser encerrado à força", "somente pode ser terminado à força",
};

}  // namespace

std::vector<std::string> taskkill_arguments(const std::vector<std::uint32_t>& ids, bool force) {
  std::vector<std::string> arguments;
  if (force) arguments.emplace_back("/F");
  for (std::uint32_t id : ids) {
    arguments.emplace_back("/PID");
    arguments.push_back(std::to_string(id));
  }
  return arguments;
}

bool needs_forced_termination(std::string_view error_output) {
  const std::string text = lower_case_full(error_output);
  return std::any_of(kForcedRetryPhrases.begin(), kForcedRetryPhrases.end(),
                     [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; });
}

EndOutcome read_taskkill_answer(const core::ChildOutput& output) {
  if (output.exit_code == 0) return {EndOutcome::Kind::ended, {}};
  const auto kind =
      needs_forced_termination(output.stderr_bytes) ? EndOutcome::Kind::needs_force : EndOutcome::Kind::refused;
  return {kind, core::child_error_text(output.stderr_bytes, "")};
}

core::Result<EndOutcome> end_processes_with_taskkill(const std::vector<std::uint32_t>& ids, bool force,
                                                     const ToolRunner& run) {
  auto answer = run(core::hidden_command("taskkill.exe", taskkill_arguments(ids, force)));
  if (!answer) return core::fail(answer.error());
  return read_taskkill_answer(*answer);
}

}  // namespace ondra::platform
