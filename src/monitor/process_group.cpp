/*
 * Lists a group's member ids, falling back to its representative id.
 */
#include "monitor/process_group.hpp"

namespace ondra::monitor {

std::vector<std::uint32_t> group_members(const TopProcess& group) {
  if (group.process_ids.empty()) return {group.id};
  return group.process_ids;
}

}  // namespace ondra::monitor
