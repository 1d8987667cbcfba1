#pragma once
// The line of winget upgrades: at most a few run at once (winget installs one package at a
// time anyway, so more would only wait inside winget, each holding a process and a thread),
// the next ones wait their turn in the order they came, and past those an upgrade is refused
// at once with a text, so a burst of requests starts a handful of winget children and leaves
// the runtime free for every other command.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace ondra::services {

inline constexpr std::size_t kUpgradesAtOnce = 3;
inline constexpr std::size_t kUpgradesWaiting = 32;
inline constexpr std::string_view kTooManyUpgrades =
    "Há atualizações demais aguardando a vez; tente de novo quando alguma terminar.";

class UpgradeLine {
 public:
  UpgradeLine(std::size_t at_once, std::size_t waiting) : admitted_(at_once), most_waiting_(waiting) {}

  // A place among the running upgrades, held for as long as it lives.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept : line_(other.line_) { other.line_ = nullptr; }
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    explicit operator bool() const { return line_ != nullptr; }

   private:
    friend class UpgradeLine;
    explicit Turn(UpgradeLine* line) : line_(line) {}
    UpgradeLine* line_ = nullptr;
  };

  // The caller's turn once every upgrade that came before it has had its own and a place is
  // free; an empty turn, at once, when the line already holds its most waiting. A runtime
  // worker that waits gives its place back meanwhile.
  Turn take();

  // Upgrades waiting for their turn now.
  std::size_t waiting();

 private:
  void leave();

  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;  // the ticket of the next upgrade to come
  std::uint64_t admitted_;         // tickets below this one may run
  const std::size_t most_waiting_;
};

// The process's line of upgrades.
UpgradeLine& upgrade_line();

}  // namespace ondra::services
