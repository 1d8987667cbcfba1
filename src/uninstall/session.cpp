/*
 * Holds uninstall sessions in memory between the analysis shown to the user and the steps that
 * follow it. start_uninstall_session finds the program, analyses its residue, records a snapshot
 * of those targets and stores them under a new token, which the caller hands back to run or
 * cancel. The store is shared by the process and guarded by its mutex; a session leaves it when
 * taken, removed, expired or among the oldest over the limit.
 */
#include "uninstall/session.hpp"

#include <algorithm>
#include <atomic>

#include "core/runtime.hpp"
#include "platform/process_id.hpp"
#include "platform/system_folder.hpp"

namespace ondra::uninstall {

namespace {

std::atomic<std::uint64_t> session_sequence{1};

// At exactly kLifetime a session is already expired. One whose start is not before `now` is kept.
bool expired(const UninstallSession& session, core::Instant now) {
  return now > session.started && now - session.started >= UninstallSessionStore::kLifetime;
}

}  // namespace

void UninstallSessionStore::insert(UninstallSession session, core::Instant now) {
  session.started = now;
  std::lock_guard lock(mutex_);
  // Expired sessions go first so that they do not push out live ones; after the append, any
  // surplus is cut from the front, where the oldest insertions are.
  std::erase_if(sessions_, [now](const UninstallSession& held) { return expired(held, now); });
  sessions_.push_back(std::move(session));
  if (sessions_.size() > kMostSessions)
    sessions_.erase(sessions_.begin(), sessions_.end() - static_cast<std::ptrdiff_t>(kMostSessions));
}

// Found, moved out and erased under one lock, so of two callers with the same token only one gets
// the session.
std::optional<UninstallSession> UninstallSessionStore::take(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& held) { return held.token == token; });
  if (found == sessions_.end()) return std::nullopt;
  UninstallSession session = std::move(*found);
  sessions_.erase(found);
  return session;
}

bool UninstallSessionStore::remove(const std::string& token) {
  std::lock_guard lock(mutex_);
  return std::erase_if(sessions_, [&](const auto& held) { return held.token == token; }) > 0;
}

UninstallSessionStore& uninstall_session_store() {
  static UninstallSessionStore store;
  return store;
}

// The sequence tells apart tokens made in the same millisecond: at 1000 in process 42, the first
// two are `1000-1-42` and `1000-2-42`.
std::string next_session_token(std::uint64_t now_unix_ms) {
  const std::uint64_t sequence = session_sequence.fetch_add(1);
  return std::to_string(now_unix_ms) + "-" + std::to_string(sequence) + "-" +
         std::to_string(platform::current_process_id());
}

UninstallerServices system_uninstaller_services() {
  return UninstallerServices{
      .registry = platform::system_registry(),
      .installed = installed_apps_cache(),
      .sessions = uninstall_session_store(),
      .restore_points = system_restore_point_facilities(),
      .find_system_program = [](std::string_view name) -> std::optional<std::string> {
        auto found = platform::find_in_system_folder(name);
        if (!found) return std::nullopt;
        return found->string();
      },
      .timings = {},
  };
}

core::Result<UninstallSessionInfo> start_uninstall_session(UninstallerServices& services, const std::string& app_id) {
  auto analysed = core::run_blocking([&services, &app_id]() -> std::optional<ResidueReport> {
    auto app = find_installed_app(services.registry, services.installed, app_id);
    if (!app) return std::nullopt;
    return analyze_residue(services.registry, *app, services.residue);
  });
  if (!analysed) return core::fail("A análise de resíduos foi interrompida");
  // Here the job did finish, but its inner value is empty because no such program was found.
  if (!*analysed) return core::fail("Este programa não está mais registrado. Atualize a lista.");
  ResidueReport report = std::move(**analysed);

  auto snapshot = core::run_blocking(
      [&services, report] { return snapshot_residue_targets(services.registry, services.residue, report); });
  const auto capabilities = query_uninstall_capabilities(services.restore_points);

  UninstallSession session;
  session.token = next_session_token(core::now_unix_ms());
  session.app_id = report.app_id;
  session.targets = report;
  session.snapshot = snapshot ? std::move(*snapshot) : ResidueSnapshot{};

  UninstallSessionInfo info;
  info.token = session.token;
  info.targets = std::move(report);
  info.elevated = capabilities.elevated;
  info.restore_point_supported = capabilities.restore_point_supported;
  info.restore_point_unavailable_reason = capabilities.restore_point_unavailable_reason;
  info.started_at_unix_ms = core::now_unix_ms();
  // Stored last, so a failed analysis leaves no session behind.
  services.sessions.insert(std::move(session), core::monotonic_now());
  return info;
}

// A session taken by a running uninstaller is not in the store, so this answers false and does not
// stop that run.
bool cancel_uninstall_session(UninstallerServices& services, const std::string& token) {
  return services.sessions.remove(token);
}

}  // namespace ondra::uninstall
