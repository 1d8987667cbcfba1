#include "monitor/process_ending.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/child_process.hpp"
#include "core/text.hpp"

namespace ondra::monitor {

namespace {

constexpr std::array<std::string_view, 5> kForcedRetryPhrases = {
    "can only be terminated forcefully",  "só pode ser encerrado à força",      "só pode ser terminado à força",
    "somente pode ser encerrado à força", "somente pode ser terminado à força",
};

// Lower-cases ASCII and Latin-1 letters. The phrases are made of those letters only, and no
// other character lower-cases into one of them, so full Unicode lower-casing would find
// exactly the same matches.
std::string lower_latin(std::string_view text) {
  std::u16string units = core::utf8_to_utf16(text);
  for (char16_t& unit : units) {
    const bool latin_capital = (unit >= u'A' && unit <= u'Z') || (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7);
    if (latin_capital) unit = static_cast<char16_t>(unit + 0x20);
  }
  return core::utf16_to_utf8(units);
}

const TopProcess* find_group(const SystemOverview& overview, std::uint32_t id) {
  for (const auto& group : overview.top_processes)
    if (group.id == id) return &group;
  return nullptr;
}

// Members as they are now, checked against the snapshot: a member that has ended needs no
// ending; one whose id now names another process (reused since the snapshot) refuses the
// whole request, since that process must never be ended.
core::Result<std::vector<std::uint32_t>> members_still_listed(const TopProcess& group,
                                                              platform::MachineReadings& machine) {
  std::vector<std::uint32_t> alive;
  for (std::uint32_t id : group_members(group)) {
    const auto now = machine.process_identity(id);
    if (!now) continue;
    const auto recorded = group.member_identities.find(id);
    if (recorded == group.member_identities.end() || !(recorded->second == *now))
      return core::fail(std::string(kNotInCurrentCollection));
    alive.push_back(id);
  }
  if (alive.empty()) return core::fail(std::string(kNotInCurrentCollection));
  return alive;
}

core::Status shut_down_wsl(platform::MachineReadings& machine) {
  auto run = machine.run_ending_tool(core::hidden_command("wsl.exe", {"--shutdown"}));
  if (!run) return core::fail("Não foi possível solicitar o desligamento do WSL: " + run.error());
  if (!run->succeeded())
    return core::fail(core::child_error_text(run->stderr_bytes, "O WSL não permitiu desligar a máquina virtual."));
  return core::ok_status();
}

core::Status end_members(platform::MachineReadings& machine, const std::vector<std::uint32_t>& members,
                         const std::string& label) {
  const std::string refused = "O Windows não permitiu encerrar " + label + ".";
  const auto arguments = taskkill_arguments(members);
  auto graceful = machine.run_ending_tool(core::hidden_command("taskkill.exe", arguments));
  if (!graceful) return core::fail("Não foi possível solicitar o encerramento: " + graceful.error());
  if (graceful->succeeded()) return core::ok_status();
  if (!needs_forced_termination(graceful->stderr_bytes))
    return core::fail(core::child_error_text(graceful->stderr_bytes, refused));

  std::vector<std::string> forced_arguments{"/F"};
  forced_arguments.insert(forced_arguments.end(), arguments.begin(), arguments.end());
  auto forced = machine.run_ending_tool(core::hidden_command("taskkill.exe", forced_arguments));
  if (!forced) return core::fail("Não foi possível forçar o encerramento: " + forced.error());
  if (!forced->succeeded()) return core::fail(core::child_error_text(forced->stderr_bytes, refused));
  return core::ok_status();
}

}  // namespace

bool needs_forced_termination(std::string_view error_output) {
  const std::string text = lower_latin(core::utf8_lossy(error_output));
  return std::any_of(kForcedRetryPhrases.begin(), kForcedRetryPhrases.end(),
                     [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; });
}

std::vector<std::string> taskkill_arguments(const std::vector<std::uint32_t>& members) {
  std::vector<std::string> arguments;
  for (std::uint32_t id : members) {
    arguments.emplace_back("/PID");
    arguments.push_back(std::to_string(id));
  }
  return arguments;
}

bool is_wsl_group(std::string_view name) {
  while (name.ends_with(".exe")) name.remove_suffix(4);
  return core::to_lower_ascii(name) == "vmmemwsl";
}

std::string group_label(const TopProcess& group) { return group.display_name.value_or(group.name); }

core::Status terminate_process_group(OverviewCollector& overview, std::uint32_t id) {
  platform::MachineReadings& machine = overview.machine();
  const std::uint32_t own_id = machine.own_process_id();
  if (id == 0 || id == own_id) return core::fail(std::string(kCannotEndThisProcess));

  auto snapshot = overview.collect_system_overview();
  if (!snapshot) return core::fail(snapshot.error());
  const TopProcess* group = find_group(*snapshot, id);
  if (!group) return core::fail(std::string(kNotInCurrentCollection));
  const auto members = group_members(*group);
  if (std::any_of(members.begin(), members.end(), [&](std::uint32_t m) { return m == 0 || m == own_id; }))
    return core::fail(std::string(kCannotEndThisProcess));

  core::Status ended = core::ok_status();
  if (is_wsl_group(group->name)) {
    ended = shut_down_wsl(machine);
  } else {
    auto alive = members_still_listed(*group, machine);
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
