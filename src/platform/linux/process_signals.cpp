#include "platform/linux/process_signals.hpp"

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <string>
#include <thread>

#include "platform/linux/proc_files.hpp"

namespace ondra::platform::linux_proc {

namespace {

constexpr std::uint32_t kInitProcessId = 1;

EndOutcome refused(const std::string& text) { return {EndOutcome::Kind::refused, text}; }

std::string access_denied(std::uint32_t id) {
  return "Não foi possível encerrar o processo com PID " + std::to_string(id) + ": acesso negado.";
}

// The machine's first process holds the whole system (or container) up, as the critical
// processes that Windows refuses to end do. Only positive ids that fit a pid_t: 0 and
// negative values would address whole process groups. Signal 0 sends nothing; it only asks
// whether this user may signal the process.
bool may_not_be_ended(std::uint32_t id) {
  if (id == 0 || id == kInitProcessId || id > static_cast<std::uint32_t>(INT_MAX)) return true;
  return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == EPERM;
}

bool has_ended(std::uint32_t id) {
  auto stat = read_proc_stat(id);
  return !stat || has_exited(*stat);
}

// Waits a short while for the signalled processes; answers those still running.
std::vector<std::uint32_t> still_running_after_wait(std::vector<std::uint32_t> running) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    std::erase_if(running, has_ended);
    if (running.empty() || std::chrono::steady_clock::now() >= deadline) return running;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

core::Result<EndOutcome> end_processes_by_signals(const std::vector<std::uint32_t>& ids, bool force) {
  for (std::uint32_t id : ids)
    if (may_not_be_ended(id)) return refused(access_denied(id));

  std::vector<std::uint32_t> signalled;
  for (std::uint32_t id : ids) {
    if (::kill(static_cast<pid_t>(id), force ? SIGKILL : SIGTERM) == 0) {
      signalled.push_back(id);
    } else if (errno != ESRCH) {
      return refused(access_denied(id));
    }
  }
  const auto running = still_running_after_wait(std::move(signalled));
  if (running.empty()) return EndOutcome{};
  if (!force) return EndOutcome{EndOutcome::Kind::needs_force, {}};
  return refused("O processo com PID " + std::to_string(running.front()) + " não terminou nem à força.");
}

}  // namespace ondra::platform::linux_proc
