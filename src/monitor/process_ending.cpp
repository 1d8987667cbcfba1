#include "monitor/process_ending.hpp"

#include <algorithm>

#include "core/child_process.hpp"
#include "core/text.hpp"

namespace ondra::monitor {

namespace {

using platform::EndOutcome;

// Shutting down the WSL virtual machine waits for its distributions to stop, which takes
// seconds, not minutes; a run past this has hung and reads as the shutdown's refusal.
constexpr std::chrono::milliseconds kWslShutdownDeadline{60'000};

const TopProcess* find_group(const SystemOverview& overview, std::uint32_t id) {
  for (const auto& group : overview.top_processes)
    if (group.id == id) return &group;
  return nullptr;
}

// Members as they are now, checked against the snapshot: a member that has ended needs no
// ending; one whose id now names another process (reused since the snapshot) refuses the
// whole request, since that process must never be ended.
core::Result<std::vector<std::uint32_t>> members_still_listed(const TopProcess& group,
                                                              const MemberIdentities& recorded_identities,
                                                              platform::MachineReadings& machine) {
  std::vector<std::uint32_t> alive;
  for (std::uint32_t id : group_members(group)) {
    const auto now = machine.process_identity(id);
    if (!now) continue;
    const auto recorded = recorded_identities.find(id);
    if (recorded == recorded_identities.end() || !(recorded->second == *now))
      return core::fail(std::string(kNotInCurrentCollection));
    alive.push_back(id);
  }
  if (alive.empty()) return core::fail(std::string(kNotInCurrentCollection));
  return alive;
}

core::Status shut_down_wsl(platform::MachineReadings& machine) {
  auto run = machine.run_tool(core::hidden_command("wsl.exe", {"--shutdown"}),
                              platform::ToolBounds{kWslShutdownDeadline, core::kMessageOutputCap});
  if (!run) return core::fail("Não foi possível solicitar o desligamento do WSL: " + run.error());
  if (!run->succeeded())
    return core::fail(core::child_error_text(run->stderr_bytes, "O WSL não permitiu desligar a máquina virtual."));
  return core::ok_status();
}

core::Status refusal(const EndOutcome& outcome, const std::string& fallback) {
  return core::fail(outcome.system_text.empty() ? fallback : outcome.system_text);
}

core::Status end_members(platform::MachineReadings& machine, const std::vector<std::uint32_t>& members,
                         const std::string& label) {
  const std::string refused = "O Windows não permitiu encerrar " + label + ".";
  auto graceful = machine.end_processes(members, false);
  if (!graceful) return core::fail("Não foi possível solicitar o encerramento: " + graceful.error());
  if (graceful->kind == EndOutcome::Kind::ended) return core::ok_status();
  if (graceful->kind == EndOutcome::Kind::refused) return refusal(*graceful, refused);

  auto forced = machine.end_processes(members, true);
  if (!forced) return core::fail("Não foi possível forçar o encerramento: " + forced.error());
  if (forced->kind != EndOutcome::Kind::ended) return refusal(*forced, refused);
  return core::ok_status();
}

}  // namespace

bool is_wsl_group(std::string_view name) {
  while (name.ends_with(".exe")) name.remove_suffix(4);
  return core::to_lower_ascii(name) == "vmmemwsl";
}

std::string group_label(const TopProcess& group) { return group.display_name.value_or(group.name); }

core::Status terminate_process_group(OverviewCollector& overview, std::uint32_t id) {
  platform::MachineReadings& machine = overview.machine();
  const std::uint32_t own_id = machine.own_process_id();
  if (id == 0 || id == own_id) return core::fail(std::string(kCannotEndThisProcess));

  auto snapshot = overview.collect_snapshot();
  if (!snapshot) return core::fail(snapshot.error());
  const TopProcess* group = find_group(snapshot->overview, id);
  if (!group) return core::fail(std::string(kNotInCurrentCollection));
  const auto members = group_members(*group);
  if (std::any_of(members.begin(), members.end(), [&](std::uint32_t m) { return m == 0 || m == own_id; }))
    return core::fail(std::string(kCannotEndThisProcess));

  core::Status ended = core::ok_status();
  if (is_wsl_group(group->name)) {
    ended = shut_down_wsl(machine);
  } else {
    auto alive = members_still_listed(*group, snapshot->member_identities, machine);
    if (!alive) {
      // The snapshot no longer matches the machine: the next overview lists it afresh
      // instead of showing the stale group for the rest of the reuse window.
      overview.clear_snapshot_cache();
      return core::fail(alive.error());
    }
    ended = end_members(machine, *alive, group_label(*group));
  }
  if (!ended) return ended;
  overview.clear_snapshot_cache();
  return core::ok_status();
}

}  // namespace ondra::monitor
