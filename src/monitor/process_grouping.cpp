/*
 * Turns a flat process listing into ranked groups. Every process first gets a key, processes
 * sharing a key are collected in listing order, each collection is condensed into one record, and
 * the records are sorted and cut to the limit. Nothing is kept between calls; the intermediate
 * pointers refer into the caller's list.
 */
#include "monitor/process_grouping.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "core/text.hpp"

namespace ondra::monitor {

namespace {

using platform::ListedProcess;

// A helper process is charged to the first ancestor that is not itself a helper. The climb
// visits each process once, so a cycle of reused ids ends with the helper's own key.
std::vector<std::string> group_keys(const std::vector<ListedProcess>& processes,
                                    const WebViewHelperTest& is_web_view_helper) {
  std::unordered_map<std::uint32_t, std::size_t> index_of;
  std::vector<std::string> lower_names;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    // The first entry wins when an id is listed twice.
    index_of.emplace(processes[i].id, i);
    lower_names.push_back(core::to_lower_ascii(processes[i].name));
  }
  auto listed_helper = [&](std::uint32_t id) {
    auto it = index_of.find(id);
    return it != index_of.end() && is_web_view_helper(lower_names[it->second]);
  };
  std::vector<std::string> keys = lower_names;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    if (!is_web_view_helper(lower_names[i])) continue;
    std::set<std::uint32_t> visited{processes[i].id};
    std::uint32_t current = processes[i].parent_id;
    // Helper 30 under helper 20 under app 10 climbs to 20, then stops at 10, which is no helper.
    // An id of 0, an unlisted parent or a visited id also ends the climb.
    while (current != 0 && listed_helper(current) && visited.insert(current).second)
      current = processes[index_of.at(current)].parent_id;
    auto owner = index_of.find(current);
    // A visited id here means the climb ran in a circle, so the helper keeps its own name as key.
    if (current != 0 && owner != index_of.end() && !visited.contains(current)) keys[i] = lower_names[owner->second];
  }
  return keys;
}

// As the Windows collection rounds: halves go to the even neighbour.
double round_one_decimal_to_even(double value) { return std::nearbyint(value * 10.0) / 10.0; }

// Needs at least one member, since front() is read unconditionally; group_processes creates a
// collection only together with its first process.
TopProcess group_of(std::vector<const ListedProcess*> members, const WebViewHelperTest& is_web_view_helper) {
  std::stable_sort(members.begin(), members.end(),
                   [](const ListedProcess* a, const ListedProcess* b) { return a->working_set > b->working_set; });
  const ListedProcess* representative = members.front();
  for (const ListedProcess* member : members) {
    if (!is_web_view_helper(core::to_lower_ascii(member->name))) {
      representative = member;
      break;
    }
  }
  TopProcess group;
  std::uint64_t working_set = 0;
  for (const ListedProcess* member : members) {
    group.process_ids.push_back(member->id);
    working_set += member->working_set;
  }
  group.name = representative->name;
  group.id = representative->id;
  group.process_count = members.size();
  // Rounded once, after summing: 1,310,720 bytes are 1.25 MB, scaled to 12.5, rounded to 12 and
  // stored as 1.2.
  group.memory_mb = round_one_decimal_to_even(static_cast<double>(working_set) / (1024.0 * 1024.0));
  group.display_name = representative->name;
  return group;
}

}  // namespace

std::vector<TopProcess> group_processes(const std::vector<ListedProcess>& processes,
                                        const WebViewHelperTest& is_web_view_helper) {
  const auto keys = group_keys(processes, is_web_view_helper);
  // The map iterates in key order, so this list keeps the order of first appearance, which the
  // stable sort below preserves between groups of equal memory.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const ListedProcess*>> members;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    auto [it, inserted] = members.try_emplace(keys[i]);
    if (inserted) order.push_back(keys[i]);
    it->second.push_back(&processes[i]);
  }
  std::vector<TopProcess> groups;
  for (const auto& key : order) groups.push_back(group_of(members.at(key), is_web_view_helper));
  std::stable_sort(groups.begin(), groups.end(),
                   [](const TopProcess& a, const TopProcess& b) { return a.memory_mb > b.memory_mb; });
  // Cut only after sorting, so the groups dropped are the smallest.
  if (groups.size() > kTopGroupLimit) groups.resize(kTopGroupLimit);
  return groups;
}

}  // namespace ondra::monitor
