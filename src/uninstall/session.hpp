#pragma once
// Uninstall sessions: one program's uninstall held together under a token, from the first
// analysis through the run of its uninstaller to the removal of what it left. The store
// keeps at most 8 sessions, each for 30 minutes since it was last put back; a command that
// works on a session takes it out of the store (so the token is unknown to every other
// command meanwhile) and puts it back when it is done.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "uninstall/installed.hpp"
#include "uninstall/residue.hpp"
#include "uninstall/restore_points.hpp"

namespace ondra::uninstall {

inline constexpr std::string_view kSessionExpiredText = "Sessão de desinstalação expirou. Abra a lista novamente.";

struct UninstallSession {
  std::string token;
  std::string app_id;
  ResidueReport targets;
  ResidueSnapshot snapshot;
  core::Instant started{};
};

class UninstallSessionStore {
 public:
  static constexpr std::size_t kMostSessions = 8;
  static constexpr auto kLifetime = std::chrono::seconds(1800);

  // Drops the sessions 30 minutes old or more, appends this one as started `now`, and keeps
  // the newest 8. Returning a taken session is an insertion too.
  void insert(UninstallSession session, core::Instant now);
  // The session, taken out of the store, whatever its age; nothing when it is not there.
  std::optional<UninstallSession> take(const std::string& token);
  // True when a session with that token was there.
  bool remove(const std::string& token);

 private:
  std::mutex mutex_;
  std::vector<UninstallSession> sessions_;
};

UninstallSessionStore& uninstall_session_store();

// Creation time in Unix milliseconds, the process's session counter (from 1) and its id.
std::string next_session_token(std::uint64_t now_unix_ms);

struct UninstallSessionInfo {
  std::string token;
  ResidueReport targets;
  bool elevated = false;
  bool restore_point_supported = false;
  std::optional<std::string> restore_point_unavailable_reason;
  std::uint64_t started_at_unix_ms = 0;
};

constexpr auto record_table(const UninstallSessionInfo*) {
  using R = UninstallSessionInfo;
  return core::record<R>("UninstallSessionInfo", core::field("token", &R::token), core::field("targets", &R::targets),
                         core::field("elevated", &R::elevated),
                         core::field("restorePointSupported", &R::restore_point_supported),
                         core::field("restorePointUnavailableReason", &R::restore_point_unavailable_reason),
                         core::field("startedAtUnixMs", &R::started_at_unix_ms));
}
using core::to_json;

// Waits of an uninstaller run; tests shorten them.
struct UninstallerTimings {
  std::chrono::milliseconds give_up_after{900'000};
  std::chrono::milliseconds poll_every{700};
  std::chrono::milliseconds watch_entry_for{60'000};
  std::chrono::milliseconds watch_entry_every{1'200};
};

// What the uninstaller's commands work with: the machine's facilities, or fakes in tests.
struct UninstallerServices {
  Registry& registry;
  InstalledAppsCache& installed;
  UninstallSessionStore& sessions;
  RestorePointFacilities restore_points;
  // The file that a bare program name means (the system folder's), or nothing.
  std::function<std::optional<std::string>(std::string_view file_name)> find_system_program;
  UninstallerTimings timings;
  ResidueMachine residue = system_residue_machine();
};
UninstallerServices system_uninstaller_services();

core::Result<UninstallSessionInfo> start_uninstall_session(UninstallerServices& services, const std::string& app_id);

bool cancel_uninstall_session(UninstallerServices& services, const std::string& token);

}  // namespace ondra::uninstall
