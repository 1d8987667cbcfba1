#pragma once
// Whether the process may make a System Restore point, and making one before an
// uninstaller runs, confirmed by its event in the Application log. No step fails its
// caller: every failure is a Portuguese reason in the answered record.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/time.hpp"
#include "platform/restore_points.hpp"

namespace ondra::uninstall {

struct UninstallCapabilities {
  bool elevated = false;
  bool restore_point_supported = false;
  std::optional<std::string> restore_point_unavailable_reason;
  bool verification_available = false;
};

struct RestorePointResult {
  bool created = false;
  bool verified = false;
  std::int64_t sequence_number = 0;
  std::string description;
  std::optional<std::string> unavailable_reason;
};

constexpr auto record_table(const UninstallCapabilities*) {
  using R = UninstallCapabilities;
  return core::record<R>("UninstallCapabilities", core::field("elevated", &R::elevated),
                         core::field("restorePointSupported", &R::restore_point_supported),
                         core::field("restorePointUnavailableReason", &R::restore_point_unavailable_reason),
                         core::field("verificationAvailable", &R::verification_available));
}
constexpr auto record_table(const RestorePointResult*) {
  using R = RestorePointResult;
  return core::record<R>("RestorePointResult", core::field("created", &R::created),
                         core::field("verified", &R::verified), core::field("sequenceNumber", &R::sequence_number),
                         core::field("description", &R::description),
                         core::field("unavailableReason", &R::unavailable_reason));
}
using core::to_json;

inline constexpr std::string_view kRestorePointInterruptedText = "A criação do ponto de restauração foi interrompida.";

// The machine's facilities, replaced by fakes in tests.
struct RestorePointFacilities {
  std::function<bool()> is_elevated;
  std::function<std::unique_ptr<platform::SystemRestoreLibrary>()> load_library;
  std::function<void()> init_com;
  // The newest System Restore events of the Application log, as rendered XML.
  std::function<core::Result<core::ChildOutput>()> query_events;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<core::Instant()> monotonic_now;
  std::function<std::uint64_t()> now_unix_ms;
};
RestorePointFacilities system_restore_point_facilities();

UninstallCapabilities query_uninstall_capabilities(const RestorePointFacilities& facilities);

RestorePointResult create_restore_point(const RestorePointFacilities& facilities, std::string_view description);

// The command's body: create_restore_point on the pool for blocking work; an interrupted
// job answers a record with the interruption reason.
RestorePointResult create_system_restore_point(const RestorePointFacilities& facilities, std::string_view description);

std::string restore_point_status_text(std::uint32_t status);

// The wevtutil.exe arguments that list the ten newest System Restore events, newest first.
std::vector<std::string> restore_point_event_query_arguments();

// Whether an event of the rendered XML carries the description in one of its texts (entities
// decoded, whatever the line breaks) and a SystemTime not earlier than `reference_unix_ms`.
bool restore_point_event_found(std::string_view events_xml, std::string_view description,
                               std::int64_t reference_unix_ms);

}  // namespace ondra::uninstall
