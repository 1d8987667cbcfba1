#pragma once
// How this machine's process table becomes the overview's collection record; the parts that
// read no system state are here so tests can feed them recorded tables.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace ondra::platform {

struct ListedProcess {
  std::uint32_t id = 0;
  std::uint32_t parent_id = 0;
  std::string name;
  std::uint64_t working_set = 0;  // bytes
};

// WebKitGTK's web, network and GPU processes, by lower-cased name.
bool is_web_view_helper(std::string_view lower_name);

// The 25 largest groups as the collection record's `topProcesses`: processes grouped by
// lower-cased name, each web view helper charged to its first ancestor that is not one.
core::Json top_process_groups(const std::vector<ListedProcess>& processes);

}  // namespace ondra::platform
