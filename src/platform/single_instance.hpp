#pragma once
// One running instance per user session, held through a named object. A later start finds
// the object taken, asks the running instance to bring its main window forward and ends.

#include <memory>
#include <string_view>

namespace ondra::platform {

// Held by the running instance for its whole life; released by the system when it ends.
class InstanceGuard {
 public:
  InstanceGuard(int lock_fd, int request_fd);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Readable when a later start is asking for the main window; -1 when that channel could
  // not be opened (the guard still holds).
  int request_fd() const { return request_fd_; }

  // Takes one pending request; true when it asked to show the main window.
  bool take_show_request();

 private:
  int lock_fd_;
  int request_fd_;
};

struct GuardOutcome {
  std::unique_ptr<InstanceGuard> guard;  // set when this process is the instance
  bool other_instance_exists = false;    // false as well when the object cannot be created
  bool acquired() const { return guard != nullptr; }
};

// Takes the object `name` ("Local\..." names the current session). When another instance
// holds it, asks that instance to restore and raise its main window before answering.
GuardOutcome single_instance_guard(std::string_view name);

}  // namespace ondra::platform
