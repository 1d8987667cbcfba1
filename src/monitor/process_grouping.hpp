#pragma once
// How the running processes become the overview's process groups, on every machine: grouped
// by lower-cased name, each web view helper process charged to the first ancestor that is
// not one (the helpers say nothing about the program using them), the groups with the most
// memory first.

#include <functional>
#include <string_view>
#include <vector>

#include "monitor/process_group.hpp"
#include "platform/machine_readings.hpp"

namespace ondra::monitor {

using WebViewHelperTest = std::function<bool(std::string_view lower_name)>;

// At most `kTopGroupLimit` groups, largest memory first. Each group is represented by its
// largest member that is not a helper (the largest helper when it has no other member); its
// description is its name and it has no publisher, which the machine may fill in later.
std::vector<TopProcess> group_processes(const std::vector<platform::ListedProcess>& processes,
                                        const WebViewHelperTest& is_web_view_helper);

}  // namespace ondra::monitor
