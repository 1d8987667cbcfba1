#include "platform/file_manager.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/child_process.hpp"

namespace ondra::platform {

namespace {

using namespace std::chrono_literals;

bool is_unreserved_uri_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Every byte outside the unreserved set is percent-encoded, so the URI holds no quote or
// backslash that could end the GVariant text it is written into.
std::string file_uri(const std::string& absolute_path) {
  std::string uri = "file://";
  for (char c : absolute_path) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved_uri_byte(byte)) {
      uri += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      uri += escaped;
    }
  }
  return uri;
}

// Long enough for a running file manager, or a bus without one, to answer; short enough for
// the event-loop thread, which the commands that reveal run on.
constexpr auto kBusWait = 400ms;

enum class BusAnswer { shown, starting, unavailable };

// The freedesktop file-manager interface selects the item in its folder. A file manager that
// runs answers at once, and so does a bus where none is registered; when the bus is still
// starting one, the call is left to it once the wait is over.
BusAnswer show_item_over_dbus(const std::string& absolute_path) {
  const auto command = core::hidden_command(
      "gdbus",
      {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
       "--method", "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(absolute_path) + "']", ""});
  auto output = core::run_hidden_with_deadline(command, kBusWait, 20ms, core::kMessageOutputCap);
  if (!output) return BusAnswer::unavailable;
  if (output->timed_out) return BusAnswer::starting;
  return output->succeeded() ? BusAnswer::shown : BusAnswer::unavailable;
}

}  // namespace

core::Status open_item(const std::string& absolute_path) {
  return core::spawn_detached(core::hidden_command("xdg-open", {absolute_path}));
}

core::Status reveal_item(const std::string& absolute_path) {
  if (show_item_over_dbus(absolute_path) != BusAnswer::unavailable) return core::ok_status();
  // No file manager on the bus: the folder opens with the desktop's handler, and a handler
  // that cannot be started is reported as when opening.
  const std::string folder = std::filesystem::path(absolute_path).parent_path().string();
  return core::spawn_detached(core::hidden_command("xdg-open", {folder.empty() ? absolute_path : folder}));
}

}  // namespace ondra::platform
