#include "monitor/process_group.hpp"

namespace ondra::monitor {

core::Json to_json(const TopProcess& group) {
  core::Json j = core::Json::object();
  j["name"] = group.name;
  j["id"] = group.id;
  j["memoryMb"] = group.memory_mb;
  j["processIds"] = group.process_ids;
  j["processCount"] = group.process_count;
  j["displayName"] = core::json_optional(group.display_name);
  j["publisher"] = core::json_optional(group.publisher);
  j["cpuPercent"] = core::json_optional(group.cpu_percent);
  j["gpuPercent"] = core::json_optional(group.gpu_percent);
  return j;
}

std::vector<std::uint32_t> group_members(const TopProcess& group) {
  if (group.process_ids.empty()) return {group.id};
  return group.process_ids;
}

}  // namespace ondra::monitor
