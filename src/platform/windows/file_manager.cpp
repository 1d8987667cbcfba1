#include "platform/file_manager.hpp"

#include "core/child_process.hpp"

namespace ondra::platform {

// Explorer opens an item with its default handler, and with /select shows it selected in
// its folder; the path is one argument, and never passes through a shell.
core::Status open_item(const std::string& absolute_path) {
  return core::spawn_detached(core::hidden_command("explorer.exe", {absolute_path}));
}

core::Status reveal_item(const std::string& absolute_path) {
  return core::spawn_detached(core::hidden_command("explorer.exe", {"/select," + absolute_path}));
}

}  // namespace ondra::platform
