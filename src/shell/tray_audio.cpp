#include "shell/tray_audio.hpp"

namespace ondra::shell {

namespace {

std::vector<TrayAudioDevice> tray_devices(const std::vector<monitor::AudioDevice>& devices) {
  std::vector<TrayAudioDevice> out;
  out.reserve(devices.size());
  for (const auto& device : devices) out.push_back({device.id, device.name, device.is_default});
  return out;
}

}  // namespace

TrayAudioDevices tray_audio_devices(const monitor::AudioDeviceList& list) {
  return {tray_devices(list.output), tray_devices(list.input), list.unavailable_reason};
}

TraySources audio_tray_sources(const monitor::AudioOpener& open) {
  TraySources sources;
  sources.list_audio_devices = [open] { return tray_audio_devices(monitor::list_audio_devices(open)); };
  // A refused switch leaves the menu as it was: it is rebuilt from a fresh reading either way.
  sources.set_default_audio_endpoint = [open](std::string_view direction, std::string_view device_id) {
    (void)monitor::set_default_audio_endpoint(direction, std::string(device_id), open);
  };
  return sources;
}

}  // namespace ondra::shell
