#pragma once
// One process group of the overview: the processes of one application, charged together.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/record_schema.hpp"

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

core::Json to_json(const TopProcess& group);
inline constexpr core::FieldSchema kProcessGroupFields[] = {
    {"name", "string"},
    {"id", "number"},
    {"memoryMb", "number"},
    {"processIds", "number[]"},
    {"processCount", "number"},
    {"displayName", "string | null"},
    {"publisher", "string | null"},
    {"cpuPercent", "number | null"},
    {"gpuPercent", "number | null"},
};
inline constexpr core::RecordSchema kProcessGroupSchema{"ProcessGroup", kProcessGroupFields};

// The group's members: its process ids, or the representative alone when the list is empty.
std::vector<std::uint32_t> group_members(const TopProcess& group);

}  // namespace ondra::monitor
