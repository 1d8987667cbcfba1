#pragma once
// How Linux finds a tool named without a folder (Windows starts its tools from the folders it
// keeps them in, see launch_program): in the absolute folders of the search path
// (PATH), in their order. An empty element of PATH means the current folder to the shell and
// to execvp, and a relative one a folder below it; the current folder is wherever the program
// happened to be started, so a file planted there would run in the tool's place. Neither is
// ever looked in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondra::core::os {

// The search path the system uses when PATH is not set at all.
inline constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

// The absolute elements of `search_path` (':'-separated), in order, each once as written.
std::vector<std::string> tool_search_folders(std::string_view search_path);

// `program` itself when it names a folder (holds a '/'); else the first `folder/program` of
// the search path's absolute folders that is a regular file this process may execute; nothing
// when there is none.
std::optional<std::string> find_program(const std::string& program, std::string_view search_path);

// find_program on this process's PATH (kDefaultSearchPath when it is not set).
std::optional<std::string> find_program_on_path(const std::string& program);

}  // namespace ondra::core::os
