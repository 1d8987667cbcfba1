/*
 * Spares repeated starts of a program that recently failed to start. A run first looks for a
 * remembered miss and, if one still holds, answers with its stored error; otherwise it calls the
 * runner and records a failure. The mutex guards only the map, not the runner, so two threads may
 * try the same program at once.
 */
#include "core/absent_tools.hpp"

#include "core/os/environment.hpp"

namespace ondra::core {

std::optional<std::string> AbsentTools::recent_miss(const std::string& program, const std::string& search_path,
                                                    Instant now) {
  std::lock_guard lock(mutex_);
  const auto miss = misses_.find(program);
  // Misses are keyed by program alone, so one recorded on another path is ignored here until a new
  // failure replaces it.
  if (miss == misses_.end() || miss->second.search_path != search_path) return std::nullopt;
  // A clock that stands before the miss cannot age it.
  if (now >= miss->second.at && now - miss->second.at >= memory_) return std::nullopt;
  return miss->second.error;
}

bool AbsentTools::known_absent(const std::string& program, const std::string& search_path, Instant now) {
  return recent_miss(program, search_path, now).has_value();
}

void AbsentTools::remember(const std::string& program, const std::string& search_path, Instant now, std::string error) {
  std::lock_guard lock(mutex_);
  misses_.insert_or_assign(program, Miss{search_path, now, std::move(error)});
}

void AbsentTools::forget() {
  std::lock_guard lock(mutex_);
  misses_.clear();
}

Result<ChildOutput> AbsentTools::run(const HiddenCommand& command, const std::string& search_path, const Runner& run) {
  if (auto error = recent_miss(command.program, search_path, monotonic_now())) return fail(std::move(*error));
  auto answer = run(command);
  // The clock is read again because the run may have taken long: the span counts from the failure.
  if (!answer) remember(command.program, search_path, monotonic_now(), answer.error());
  return answer;
}

std::string current_search_path() { return os::environment_variable("PATH").value_or(""); }

}  // namespace ondra::core
