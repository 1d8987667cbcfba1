#include "shell/commands/handlers.hpp"

namespace ondra::shell::commands {

void get_system_overview(Call& call) { call.not_yet_available(); }

void terminate_process(Call& call) {
  [[maybe_unused]] auto id = call.u32("id");
  if (call.refused()) return;
  call.not_yet_available();
}

void get_performance_details(Call& call) { call.not_yet_available(); }
void get_performance_devices(Call& call) { call.not_yet_available(); }
void get_audio_devices(Call& call) { call.not_yet_available(); }

void set_default_audio_device(Call& call) {
  [[maybe_unused]] auto direction = call.text("direction");
  [[maybe_unused]] auto device_id = call.text("deviceId");
  if (call.refused()) return;
  call.not_yet_available();
}

void get_audio_mixer(Call& call) {
  [[maybe_unused]] auto device_id = call.optional_text("deviceId");
  if (call.refused()) return;
  call.not_yet_available();
}

void set_audio_mixer_master(Call& call) {
  [[maybe_unused]] auto device_id = call.optional_text("deviceId");
  [[maybe_unused]] auto volume = call.optional_number("volume");
  [[maybe_unused]] auto muted = call.optional_boolean("muted");
  if (call.refused()) return;
  call.not_yet_available();
}

void set_audio_mixer_app_muted(Call& call) {
  [[maybe_unused]] auto device_id = call.optional_text("deviceId");
  [[maybe_unused]] auto app_name = call.text("appName");
  [[maybe_unused]] auto muted = call.boolean("muted");
  if (call.refused()) return;
  call.not_yet_available();
}

void set_audio_mixer_app_volume(Call& call) {
  [[maybe_unused]] auto device_id = call.optional_text("deviceId");
  [[maybe_unused]] auto app_name = call.text("appName");
  [[maybe_unused]] auto volume = call.number("volume");
  if (call.refused()) return;
  call.not_yet_available();
}

}  // namespace ondra::shell::commands
