#pragma once
// The programs that could not be started at all (not found where they are looked for, as
// every Windows tool on Linux or nvidia-smi on a machine without NVIDIA's driver),
// remembered for a while on the search path they were looked for on. A reading repeated
// every few seconds then costs no child process and no thread for a tool that will not be
// there; a new search path, or the end of the span, looks again, so a tool installed since
// is found.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/child_process.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace ondra::core {

inline constexpr std::chrono::milliseconds kAbsentToolMemory = std::chrono::minutes(1);

class AbsentTools {
 public:
  using Runner = std::function<Result<ChildOutput>(const HiddenCommand&)>;

  explicit AbsentTools(std::chrono::milliseconds memory = kAbsentToolMemory) : memory_(memory) {}
  AbsentTools(const AbsentTools&) = delete;
  AbsentTools& operator=(const AbsentTools&) = delete;

  bool known_absent(const std::string& program, const std::string& search_path, Instant now);
  // What starting it answered, while it is known absent on `search_path`.
  std::optional<std::string> recent_miss(const std::string& program, const std::string& search_path, Instant now);
  // `error` is what starting it answered, given again to a run that is spared.
  void remember(const std::string& program, const std::string& search_path, Instant now, std::string error = {});
  void forget();

  // The command through `run`, unless its program is known absent on `search_path`: then the
  // failure its last start gave, without a try. A run that could not be started is remembered.
  Result<ChildOutput> run(const HiddenCommand& command, const std::string& search_path, const Runner& run);

 private:
  struct Miss {
    std::string search_path;
    Instant at;
    std::string error;
  };

  std::chrono::milliseconds memory_;
  std::mutex mutex_;
  std::map<std::string, Miss> misses_;
};

// The search path a program named bare is looked for on now (PATH; empty when it is unset).
std::string current_search_path();

}  // namespace ondra::core
