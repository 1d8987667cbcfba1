#pragma once
// One running instance per user session, held through a named object. A later start finds
// the object taken, asks the running instance to bring its main window forward and ends.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ondra::platform {

// Held by the running instance for its whole life; released by the system when it ends.
class InstanceGuard {
 public:
  struct State;
  explicit InstanceGuard(std::unique_ptr<State> state);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Why later starts cannot reach this instance (the request channel could not be opened),
  // in Portuguese; empty when they can.
  const std::string& channel_problem() const;

  // From now on, each later start's request for the main window calls `show`, on a thread
  // of the guard's own (the caller moves it to its own thread). Called once.
  void serve_show_requests(std::function<void()> show);

 private:
  std::unique_ptr<State> state_;
};

struct GuardOutcome {
  std::unique_ptr<InstanceGuard> guard;  // set when this process is the instance
  bool other_instance_exists = false;    // false as well when the object cannot be created
  // When the object cannot be created, or another instance holds it but could not be asked
  // for its window: why, in Portuguese, for the user.
  std::string failure;
  bool acquired() const { return guard != nullptr; }
  // Another instance holds the object and has been handed the request for its window.
  bool handed_over() const { return other_instance_exists && failure.empty(); }
};

// Takes the object `name` ("Local\..." names the current session). When another instance
// holds it, asks that instance to restore and raise its main window before answering; that
// request is bounded, so a running instance that does not answer never holds up this start,
// and a request that could not be handed over says why in `failure`.
GuardOutcome single_instance_guard(std::string_view name);

}  // namespace ondra::platform
