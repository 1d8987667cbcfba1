/*
 * Keeps one process-wide copy of the command line, which the setter replaces whole and the reader
 * lends out without copying.
 */
#include "shell/launch_arguments.hpp"

#include <algorithm>

namespace ondra::shell {

namespace {

std::vector<std::string>& stored_arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

}  // namespace

void set_launch_arguments(std::vector<std::string> arguments) { stored_arguments() = std::move(arguments); }

// The span points into the stored vector, so a later set_launch_arguments invalidates it.
std::span<const std::string> launch_arguments() { return stored_arguments(); }

bool has_minimized_to_tray_flag(std::span<const std::string> arguments) {
  return std::ranges::any_of(arguments, [](const std::string& argument) { return argument == kMinimizedToTrayFlag; });
}

}  // namespace ondra::shell
