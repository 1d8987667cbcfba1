#include "platform/file_manager.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/child_process.hpp"
#include "core/runtime.hpp"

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

// The freedesktop file-manager interface selects the item in its folder; it answers at once
// when no file manager provides it.
bool show_item_over_dbus(const std::string& absolute_path) {
  const auto command = core::hidden_command(
      "gdbus",
      {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
       "--method", "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(absolute_path) + "']", ""});
  auto output = core::run_hidden_with_deadline(command, 2000ms, 20ms);
  return output && output->succeeded();
}

}  // namespace

core::Status open_item(const std::string& absolute_path) {
  return core::spawn_detached(core::hidden_command("xdg-open", {absolute_path}));
}

core::Status reveal_item(const std::string& absolute_path) {
  // The D-Bus call waits for the file manager's answer, and the command that reveals runs on
  // the event-loop thread, which must not wait for it; the file manager starts as Explorer
  // would, without the caller waiting.
  core::post_blocking([absolute_path] {
    if (show_item_over_dbus(absolute_path)) return;
    const std::string folder = std::filesystem::path(absolute_path).parent_path().string();
    (void)core::spawn_detached(core::hidden_command("xdg-open", {folder.empty() ? absolute_path : folder}));
  });
  return core::ok_status();
}

}  // namespace ondra::platform
