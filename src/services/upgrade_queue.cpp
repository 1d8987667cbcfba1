/*
 * Admits upgrades by ticket: with three places, tickets 0 to 2 run at once, and ticket 3 waits
 * until a destroyed Turn raises admitted_ to 4.
 */
#include "services/upgrade_queue.hpp"

#include "core/list_cache.hpp"

namespace ondra::services {

UpgradeLine::Turn::~Turn() {
  if (line_) line_->leave();
}

UpgradeLine::Turn UpgradeLine::take() {
  std::unique_lock lock(mutex_);
  const bool place_free = next_ticket_ < admitted_;
  if (!place_free && next_ticket_ - admitted_ >= most_waiting_) return Turn();
  const std::uint64_t ticket = next_ticket_++;
  if (ticket >= admitted_) {
    // The callback locks this same mutex, so holding it here would deadlock; the ticket already
    // fixes the order.
    lock.unlock();
    core::wait_releasing_worker([&] {
      std::unique_lock waiting(mutex_);
      turn_changed_.wait(waiting, [&] { return ticket < admitted_; });
    });
  }
  return Turn(this);
}

std::size_t UpgradeLine::waiting() {
  std::lock_guard lock(mutex_);
  return next_ticket_ > admitted_ ? static_cast<std::size_t>(next_ticket_ - admitted_) : 0;
}

void UpgradeLine::leave() {
  {
    std::lock_guard lock(mutex_);
    ++admitted_;
  }
  // Each waiter checks its own ticket, so waking just one could wake the wrong one.
  turn_changed_.notify_all();
}

UpgradeLine& upgrade_line() {
  static UpgradeLine* line = new UpgradeLine(kUpgradesAtOnce, kUpgradesWaiting);  // used until the process ends
  return *line;
}

}  // namespace ondra::services
