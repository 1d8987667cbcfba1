#pragma once
// The process's command line as the start-up code saw it, for the rules that depend on how
// the program was started.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondra::shell {

// Written by the autostart entry: start with the main window hidden.
inline constexpr std::string_view kMinimizedToTrayFlag = "--minimized-to-tray";

// Every argument, the program path included. Set once by the entry, before any window exists.
void set_launch_arguments(std::vector<std::string> arguments);
std::span<const std::string> launch_arguments();

// Exact, whole-argument and case-sensitive comparison with every argument.
bool has_minimized_to_tray_flag(std::span<const std::string> arguments);

}  // namespace ondra::shell
