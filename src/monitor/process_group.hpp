#pragma once
// One process group of the overview: the processes of one application, charged together.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/machine_readings.hpp"

namespace ondra::monitor {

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

  // Not part of the record: each member as it was read right after the collection, so that
  // ending the group never reaches a process that has since been given a member's id.
  std::map<std::uint32_t, platform::ProcessIdentity> member_identities;
};

core::Json to_json(const TopProcess& group);

// The group's members: its process ids, or the representative alone when the list is empty.
std::vector<std::uint32_t> group_members(const TopProcess& group);

}  // namespace ondra::monitor
