#pragma once
// One process group of the overview: the processes of one application, charged together.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace ondra::monitor {

// The overview lists at most this many groups, largest memory first.
inline constexpr std::size_t kTopGroupLimit = 25;

struct TopProcess {
  std::string name;
  std::uint32_t id = 0;
  double memory_mb = 0;
  std::vector<std::uint32_t> process_ids;  // largest working set first
  std::uint64_t process_count = 1;
  std::optional<std::string> display_name;
  std::optional<std::string> publisher;
  std::optional<double> cpu_percent;
  std::optional<double> gpu_percent;
};

// The page knows a group as a ProcessGroup.
constexpr auto record_table(const TopProcess*) {
  using R = TopProcess;
  return core::record<R>("ProcessGroup", core::field("name", &R::name), core::field("id", &R::id),
                         core::field("memoryMb", &R::memory_mb), core::field("processIds", &R::process_ids),
                         core::field("processCount", &R::process_count), core::field("displayName", &R::display_name),
                         core::field("publisher", &R::publisher), core::field("cpuPercent", &R::cpu_percent),
                         core::field("gpuPercent", &R::gpu_percent));
}
using core::to_json;

// The group's members: its process ids, or the representative alone when the list is empty.
std::vector<std::uint32_t> group_members(const TopProcess& group);

}  // namespace ondra::monitor
