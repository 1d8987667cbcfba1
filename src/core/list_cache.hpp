#pragma once
// The one cache of a list that a tool or a walk makes (services, pending upgrades, start-up
// items, installed programs, recent files): the last value with the instant it was stored,
// fresh for the list's own lifetime; a generation raised at each clearing; and one refresh at
// a time.
//
// - Generations: a change (a service stopped, an entry switched, a package upgraded) clears
//   the cache, which raises its generation. A fill stores only into the generation it began
//   in, so a list read before a change and finished after it is never kept; and its callers
//   go round again, so none of them is answered the state from before the change once the
//   change has been made.
// - Single flight: a caller that needs a fill while one of the current generation runs joins
//   it instead of starting its own tool, and shares its value. It waits at most the cache's
//   join bound, and a runtime worker that waits gives its place back meanwhile (as a task
//   awaiting blocking work does, core/runtime.hpp), so a thousand callers cost one tool run
//   and keep no worker from other tasks.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/time.hpp"

namespace ondra::core {

// Runs `wait` on the calling thread; when that thread is a worker of the process's runtime
// (a task worker or a blocking worker), its place is given back until `wait` returns.
void wait_releasing_worker(const std::function<void()>& wait);

template <class T>
class ListCache {
 public:
  using Clock = std::function<Instant()>;
  using Fill = std::function<T()>;

  // A fill begun in a generation that is cleared before it ends is run again this many times
  // at most; past that its callers get its value all the same (the list keeps changing).
  static constexpr int kRounds = 4;

  // `lifetime`: how long a stored value is fresh; `join_bound`: how long a caller waits for
  // the fill of another before it gives up on it (the fill's own time limit and a margin).
  ListCache(std::chrono::milliseconds lifetime, std::chrono::milliseconds join_bound)
      : lifetime_(lifetime), join_bound_(join_bound) {}
  ListCache(const ListCache&) = delete;
  ListCache& operator=(const ListCache&) = delete;

  // A copy of the stored value while it is fresh: stored less than the lifetime before `now`,
  // or at an instant after `now` (a clock that cannot measure the age counts as fresh).
  std::optional<T> fresh(Instant now) const {
    std::lock_guard lock(mutex_);
    return fresh_locked(now);
  }

  std::uint64_t generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }

  // How many callers are waiting now for a fill that another runs.
  std::size_t joined() const {
    std::lock_guard lock(mutex_);
    return joined_;
  }

  // Stores `value` as of `stored_at` unless the cache was cleared since `began_in` (a
  // generation read before the value was made); true when it was stored.
  bool store(T value, Instant stored_at, std::uint64_t began_in) {
    std::lock_guard lock(mutex_);
    if (began_in != generation_) return false;
    value_ = std::move(value);
    stored_at_ = stored_at;
    return true;
  }

  // Empties the cache and raises its generation: no fill running now stores its value, and
  // no caller from now on joins one of them.
  void clear() {
    std::lock_guard lock(mutex_);
    value_.reset();
    ++generation_;
    ended_.notify_all();
  }

  // Unless `force_refresh`, the stored value while fresh. Otherwise the value of a fill: the
  // one of the current generation that is running (a forced caller joins it too: it began
  // no earlier than the caller's wish for a fresh list could be known to it), or `fill` run
  // now on the calling thread, its value stored as of `clock()` after it and handed to every
  // caller that joined it. A fill whose generation was cleared meanwhile is not stored, and
  // its callers go round again (a value stored by a fill of the new generation then serves
  // them, forced or not). Nothing when the fill threw, or when the joined fill did not end
  // within the join bound: the caller answers its own "interrupted" text.
  std::optional<T> get(bool force_refresh, const Fill& fill, const Clock& clock = monotonic_now) {
    for (int round = 0;; ++round) {
      const bool last_round = round + 1 >= kRounds;
      std::shared_ptr<Flight> flight;
      bool leading = false;
      {
        std::lock_guard lock(mutex_);
        if (!force_refresh || round > 0) {
          if (auto cached = fresh_locked(clock())) return cached;
        }
        if (flight_ && flight_->generation == generation_) {
          flight = flight_;
        } else {
          flight = std::make_shared<Flight>();
          flight->generation = generation_;
          flight_ = flight;
          leading = true;
        }
      }
      if (leading) {
        std::optional<T> value;
        try {
          value = fill();
        } catch (...) {
          value.reset();
        }
        std::lock_guard lock(mutex_);
        flight->stale = flight->generation != generation_;
        if (value && !flight->stale) {
          value_ = *value;
          stored_at_ = clock();
        }
        if (flight_ == flight) flight_.reset();
        flight->value = value;
        flight->done = true;
        ended_.notify_all();
        if (!flight->stale || last_round || !value) return value;
        continue;
      }
      if (!wait_for(*flight)) return std::nullopt;
      std::lock_guard lock(mutex_);
      if (!flight->stale || last_round || !flight->value) return flight->value;
    }
  }

 private:
  struct Flight {
    std::uint64_t generation = 0;
    bool done = false;
    bool stale = false;  // its generation was cleared before it ended
    std::optional<T> value;
  };

  std::optional<T> fresh_locked(Instant now) const {
    if (!value_) return std::nullopt;
    if (now >= stored_at_ && now - stored_at_ >= lifetime_) return std::nullopt;
    return value_;
  }

  // True once the flight has ended, false when the join bound passed first. The wait wakes
  // now and then to look again: a missed wake-up costs a slice, never the whole bound.
  bool wait_for(const Flight& flight) {
    bool ended = false;
    wait_releasing_worker([&] {
      const auto deadline = std::chrono::steady_clock::now() + join_bound_;
      std::unique_lock lock(mutex_);
      ++joined_;
      while (!flight.done) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        ended_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kWakeSlice));
      }
      ended = flight.done;
      --joined_;
    });
    return ended;
  }

  static constexpr std::chrono::milliseconds kWakeSlice{50};

  const std::chrono::milliseconds lifetime_;
  const std::chrono::milliseconds join_bound_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<T> value_;
  Instant stored_at_{};
  std::uint64_t generation_ = 0;
  std::size_t joined_ = 0;
  std::shared_ptr<Flight> flight_;  // the fill running now, if any
};

}  // namespace ondra::core
