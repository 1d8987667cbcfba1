#include "core/runtime.hpp"
#include "monitor/audio.hpp"
#include "monitor/performance.hpp"
#include "monitor/performance_devices.hpp"
#include "monitor/process_ending.hpp"
#include "monitor/system_overview.hpp"
#include "platform/system_drives.hpp"
#include "services/startup_inventory.hpp"
#include "shell/app_icons.hpp"
#include "shell/audit_log.hpp"
#include "shell/commands/handlers.hpp"
#include "shell/tray.hpp"

namespace ondra::shell::commands {

namespace {

constexpr std::string_view kOverviewTaskFailed = "A coleta do resumo foi interrompida";
constexpr std::string_view kTerminateTaskFailed = "O encerramento do processo foi interrompido";
constexpr std::string_view kBackgroundTaskFailed = "Falha na execução em segundo plano";

void audit_overview_collection(core::Instant started, bool succeeded) {
  audit_timed("system_overview", started, succeeded, "Falha na coleta");
}

// The overview's start-up count is the inventory's last count: the overview never waits for
// reg.exe and wevtutil.exe, and a count older than the overview's own reuse window is
// refreshed in the background for a later snapshot.
monitor::OverviewDependencies overview_dependencies() {
  auto dependencies = monitor::this_machine_overview(audit_overview_collection);
  dependencies.count_startup_items = []() -> core::Result<std::uint32_t> {
    return services::startup_item_count_without_waiting(command_line_icons(), monitor::kSnapshotReuseWindow);
  };
  return dependencies;
}

// One snapshot cache and one set of usage samples for the whole run.
monitor::OverviewCollector& overview() {
  static monitor::OverviewCollector collector(overview_dependencies());
  return collector;
}

// Each application row shows its program's icon, through the run-long icon cache.
monitor::MixerTarget mixer_target(std::optional<std::string> device_id) {
  monitor::MixerTarget target;
  target.device_id = std::move(device_id);
  target.icon = [](const std::filesystem::path& program) { return app_icon_data_url(program); };
  return target;
}

}  // namespace

void get_system_overview(TypedCall<monitor::SystemOverview>& call) {
  auto collected = core::run_blocking([] { return overview().collect_system_overview(); });
  if (!collected) return call.answer_failure(kOverviewTaskFailed);
  call.answer(*collected);
}

void terminate_process(TypedCall<std::nullptr_t>& call) {
  auto id = call.u32("id");
  if (call.refused()) return;
  const core::Instant started = core::monotonic_now();
  auto ended = core::run_blocking([id = *id] { return monitor::terminate_process_group(overview(), id); });
  if (!ended) return call.answer_failure(kTerminateTaskFailed);
  // The entry comes first, so that a page reading the audit log right after the answer finds it.
  audit_timed("terminate_process", started, ended->ok(), "Ação recusada ou falhou");
  if (ended->ok())
    call.answer_null();
  else
    call.answer_failure(ended->error());
}

// Both always record success: every part that failed carries its own reason in the answer.
void get_performance_details(TypedCall<monitor::PerformanceDetails>& call) {
  const core::Instant started = core::monotonic_now();
  auto probed = core::run_blocking([] { return monitor::probe_gpu_thermal(); });
  auto details = probed ? std::move(*probed) : monitor::unavailable_performance_details(kBackgroundTaskFailed);
  if (call.app()) update_tray_tooltip(*call.app(), tray_sensors(details.thermal_sensors));
  audit_timed("performance_details", started, true, "");
  call.answer_value(details);
}

void get_performance_devices(TypedCall<monitor::DeviceSnapshot>& call) {
  const core::Instant started = core::monotonic_now();
  auto collected =
      core::run_blocking([] { return monitor::this_machine_devices().collect(platform::list_system_drives()); });
  auto snapshot = collected ? std::move(*collected) : monitor::unavailable_device_snapshot(kBackgroundTaskFailed);
  audit_timed("performance_devices", started, true, "");
  call.answer_value(snapshot);
}

void get_audio_devices(TypedCall<monitor::AudioDeviceList>& call) { call.answer_value(monitor::list_audio_devices()); }

void set_default_audio_device(TypedCall<monitor::AudioDeviceList>& call) {
  auto direction = call.text("direction");
  auto device_id = call.text("deviceId");
  if (call.refused()) return;
  auto switched = monitor::set_default_audio_endpoint(*direction, *device_id);
  // The tray's device items follow the new default; a refused switch changes nothing.
  if (switched && call.app()) refresh_tray_menu(*call.app());
  call.answer(switched);
}

void get_audio_mixer(TypedCall<monitor::AudioMixer>& call) {
  auto device_id = call.optional_text("deviceId");
  if (call.refused()) return;
  call.answer_value(monitor::build_audio_mixer(mixer_target(std::move(device_id))));
}

void set_audio_mixer_master(TypedCall<monitor::AudioMixer>& call) {
  auto device_id = call.optional_text("deviceId");
  auto volume = call.optional_number("volume");
  auto muted = call.optional_boolean("muted");
  if (call.refused()) return;
  call.answer(monitor::set_master_volume(mixer_target(std::move(device_id)), volume, muted));
}

void set_audio_mixer_app_muted(TypedCall<monitor::AudioMixer>& call) {
  auto device_id = call.optional_text("deviceId");
  auto app_name = call.text("appName");
  auto muted = call.boolean("muted");
  if (call.refused()) return;
  call.answer(monitor::set_app_session_mute(mixer_target(std::move(device_id)), *app_name, *muted));
}

void set_audio_mixer_app_volume(TypedCall<monitor::AudioMixer>& call) {
  auto device_id = call.optional_text("deviceId");
  auto app_name = call.text("appName");
  auto volume = call.number("volume");
  if (call.refused()) return;
  call.answer(monitor::set_app_session_volume(mixer_target(std::move(device_id)), *app_name, *volume));
}

}  // namespace ondra::shell::commands
