#pragma once
// Ending one process group of the overview: every member at once, first without force and,
// only when the system answers that the processes can only be ended by force, once more with
// force. The WSL virtual machine is shut down through wsl.exe instead. The program never
// ends itself.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "monitor/process_group.hpp"
#include "monitor/system_overview.hpp"

namespace ondra::monitor {

inline constexpr std::string_view kCannotEndThisProcess = "O Ondra não pode encerrar este processo.";
inline constexpr std::string_view kNotInCurrentCollection = "O processo não pertence mais à coleta atual.";

core::Status terminate_process_group(OverviewCollector& overview, std::uint32_t id);

// The WSL virtual machine's group ("vmmemwsl" in any letter case, trailing ".exe" removed).
bool is_wsl_group(std::string_view name);

// The group as messages name it: its description, else its process name.
std::string group_label(const TopProcess& group);

}  // namespace ondra::monitor
