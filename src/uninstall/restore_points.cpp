/*
 * Makes a System Restore point with a begin call and an end call to the system library, then looks
 * for its event in the Application log to confirm it. Whatever touches the machine goes through
 * RestorePointFacilities, so the steps run the same on the real system or on fakes. Elevation is
 * checked before COM is set up and the library loaded, and the first step that fails ends the work
 * with its reason in the result. A point that was made but not confirmed keeps created true with
 * verified false.
 */
#include "uninstall/restore_points.hpp"

#include <mutex>
#include <thread>

#include "core/code_pages.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "platform/elevation.hpp"
#include "platform/event_log_xml.hpp"

namespace ondra::uninstall {

namespace {

constexpr std::size_t kDescriptionChars = 200;
// Counted in UTF-16 units, where a character outside the Basic Multilingual Plane takes two: 200
// of those are 400 units, so the limit on characters does not imply this one.
constexpr std::size_t kDescriptionUnits = 255;
constexpr auto kVerificationWindow = std::chrono::seconds(45);
constexpr auto kVerificationPause = std::chrono::milliseconds(1500);
// A log query that hangs must not hold the worker for ever.
constexpr auto kEventQueryDeadline = std::chrono::seconds(30);

constexpr std::string_view kNotElevatedCapabilityText =
    "Requer privilégio administrativo: reinicie o Ondra como administrador para gravar um ponto de restauração.";
constexpr std::string_view kNotSupportedCapabilityText = "Esta edição do Windows não expõe o System Restore.";
constexpr std::string_view kNotElevatedText =
    "O ponto de restauração exige privilégio administrativo. Reinicie o Ondra como administrador para usar esta opção.";
constexpr std::string_view kLibraryMissingText = "O System Restore não está disponível nesta edição do Windows.";

struct CallOutcome {
  bool ok = false;
  std::uint32_t status = 0;
  std::int64_t sequence_number = 0;
};

// Reduces the library's answer to success or failure. A nonzero status is a failure with that
// code. A zero status is a success only when the call was answered or gave a sequence number;
// otherwise it is a failure with status 0, which restore_point_status_text words as Windows
// limiting new points.
CallOutcome call_set_restore_point(platform::SystemRestoreLibrary& library, const std::u16string& description,
                                   std::uint32_t event_type, std::int64_t sequence_number) {
  const auto call = library.set_restore_point(description, event_type, sequence_number);
  if (call.status != 0) return {false, call.status, 0};
  if (call.answered || call.sequence_number != 0) return {true, 0, call.sequence_number};
  return {false, 0, 0};
}

// Once an init_com has returned, later calls in the process do nothing, whatever facilities they
// bring. If it throws, the flag stays unset and the next call tries again.
void init_com_once(const RestorePointFacilities& facilities) {
  static std::once_flag once;
  std::call_once(once, [&] { facilities.init_com(); });
}

// The window counts from `started`, which is taken before the point is made, so a slow creation
// leaves less time to wait. The deadline is tested after a query, so at least one query is made
// even when the window has already passed.
bool verify_restore_point(const RestorePointFacilities& facilities, const std::string& description,
                          core::Instant started) {
  const core::Instant deadline = started + kVerificationWindow;
  for (;;) {
    auto output = facilities.query_events();
    if (output && output->succeeded()) {
      const auto elapsed = static_cast<std::int64_t>(core::elapsed_ms_between(started, facilities.monotonic_now()));
      // Events carry wall-clock times while `started` is monotonic, so each turn recomputes the
      // start on the wall clock: at 10000 ms with 3000 ms elapsed, the reference is 7000.
      const auto reference = static_cast<std::int64_t>(facilities.now_unix_ms()) - elapsed;
      if (restore_point_event_found(core::tool_output_text(output->stdout_bytes), description, reference)) return true;
    }
    if (facilities.monotonic_now() >= deadline) return false;
    facilities.sleep(kVerificationPause);
  }
}

}  // namespace

RestorePointFacilities system_restore_point_facilities() {
  return RestorePointFacilities{
      .is_elevated = [] { return platform::is_elevated(); },
      .load_library = [] { return platform::load_system_restore(); },
      .init_com = [] { platform::init_com_for_system_restore(); },
      .query_events =
          [] {
            return core::run_hidden_with_deadline(
                core::hidden_command("wevtutil.exe", restore_point_event_query_arguments()), kEventQueryDeadline,
                std::chrono::milliseconds(100), core::kListOutputCap);
          },
      .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      .monotonic_now = [] { return core::monotonic_now(); },
      .now_unix_ms = [] { return core::now_unix_ms(); },
  };
}

UninstallCapabilities query_uninstall_capabilities(const RestorePointFacilities& facilities) {
  UninstallCapabilities capabilities;
  capabilities.elevated = facilities.is_elevated();
  capabilities.restore_point_supported = facilities.load_library() != nullptr;
  // Lack of elevation is the reason given even when the library is missing too.
  if (!capabilities.elevated)
    capabilities.restore_point_unavailable_reason = std::string(kNotElevatedCapabilityText);
  else if (!capabilities.restore_point_supported)
    capabilities.restore_point_unavailable_reason = std::string(kNotSupportedCapabilityText);
  capabilities.verification_available = capabilities.restore_point_supported;
  return capabilities;
}

std::string restore_point_status_text(std::uint32_t status) {
  switch (status) {
    case 0:
      return "O Windows limitou a criação de pontos de restauração (um por dia, por padrão) e nenhum ponto novo foi "
             "gravado.";
    case 5:
      return "O Windows recusou a criação do ponto de restauração por falta de privilégio administrativo.";
    case 1057:
      return "O serviço System Restore está desativado nesta instalação.";
    default:
      return "O System Restore falhou (código " + std::to_string(status) + ").";
  }
}

RestorePointResult create_restore_point(const RestorePointFacilities& facilities, std::string_view description) {
  RestorePointResult result;
  result.description = core::first_chars(core::trim(description), kDescriptionChars);
  const core::Instant started = facilities.monotonic_now();
  if (!facilities.is_elevated()) {
    result.unavailable_reason = std::string(kNotElevatedText);
    return result;
  }
  init_com_once(facilities);
  auto library = facilities.load_library();
  if (!library) {
    result.unavailable_reason = std::string(kLibraryMissingText);
    return result;
  }
  std::u16string units = core::utf8_to_utf16(result.description);
  if (units.size() > kDescriptionUnits) units.resize(kDescriptionUnits);

  const auto begun = call_set_restore_point(*library, units, platform::kBeginSystemChange, 0);
  if (!begun.ok) {
    result.unavailable_reason = restore_point_status_text(begun.status);
    return result;
  }
  result.sequence_number = begun.sequence_number;
  // The begin call passed 0, as there was no number yet; this one passes the number it returned,
  // which ties the two together. If it fails, the result keeps that number but created stays
  // false.
  const auto ended = call_set_restore_point(*library, units, platform::kEndSystemChange, begun.sequence_number);
  if (!ended.ok) {
    result.unavailable_reason = restore_point_status_text(ended.status);
    return result;
  }
  result.created = true;
  result.verified = verify_restore_point(facilities, result.description, started);
  return result;
}

RestorePointResult create_system_restore_point(const RestorePointFacilities& facilities, std::string_view description) {
  auto made = core::run_blocking(
      [&facilities, text = std::string(description)] { return create_restore_point(facilities, text); });
  if (made) return std::move(*made);
  RestorePointResult interrupted;
  interrupted.unavailable_reason = std::string(kRestorePointInterruptedText);
  return interrupted;
}

std::vector<std::string> restore_point_event_query_arguments() {
  return {"qe", "Application", "/q:*[System[Provider[@Name='System Restore']]]", "/c:10", "/rd:true", "/f:RenderedXml"};
}

bool restore_point_event_found(std::string_view events_xml, std::string_view description,
                               std::int64_t reference_unix_ms) {
  for (const auto& event : platform::read_rendered_events(events_xml)) {
    // An earlier point with the same description is told apart by time alone: with a reference of
    // 7000, an event at 7000 matches and one at 6999 does not. Events with a missing or unreadable
    // time are passed over.
    if (!event.text_contains(description)) continue;
    const auto system_time = event.first_attribute("SystemTime");
    if (!system_time) continue;
    const auto time = core::parse_rfc3339_unix_ms(*system_time);
    if (time && *time >= reference_unix_ms) return true;
  }
  return false;
}

}  // namespace ondra::uninstall
