#pragma once
// Ending processes on this machine with signals: SIGTERM, or SIGKILL when forced.

#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "platform/machine_readings.hpp"

namespace ondra::platform::linux_proc {

// Every process is checked before any is signalled, and none is signalled when one of them
// may not be ended (the first process, or one this user may not signal). A process that is
// already gone needs no ending. Waits a short while for the signalled ones; a graceful end
// that they outlive answers that force is needed.
core::Result<EndOutcome> end_processes_by_signals(const std::vector<std::uint32_t>& ids, bool force);

}  // namespace ondra::platform::linux_proc
