/*
 * Turns a bare tool name into a path by splitting the search path into folders and probing each in
 * turn, so the first match wins. The folder list is rebuilt on every call.
 */
#include "core/os/program_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace ondra::core::os {

std::vector<std::string> tool_search_folders(std::string_view search_path) {
  std::vector<std::string> folders;
  for (;;) {
    const auto colon = search_path.find(':');
    const std::string_view element = search_path.substr(0, colon);
    // Compared as text: "/bin::/bin/:/bin" gives "/bin" and "/bin/".
    if (element.starts_with('/') && std::find(folders.begin(), folders.end(), element) == folders.end())
      folders.emplace_back(element);
    // Must come before the step below: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (colon == std::string_view::npos) return folders;
    search_path.remove_prefix(colon + 1);
  }
}

namespace {

bool is_executable_file(const std::string& path) {
  struct stat info {};
  // Folders can pass X_OK too, hence the regular file test; stat follows links.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> find_program(const std::string& program, std::string_view search_path) {
  if (program.empty()) return std::nullopt;
  // Returned unchecked, even if no such file exists.
  if (program.find('/') != std::string::npos) return program;
  for (const std::string& folder : tool_search_folders(search_path)) {
    std::string candidate = folder.ends_with('/') ? folder + program : folder + "/" + program;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> find_program_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  // A PATH set but empty does not get the default: it yields no folders, so bare names find
  // nothing.
  return find_program(program, path ? std::string_view(path) : kDefaultSearchPath);
}

}  // namespace ondra::core::os
