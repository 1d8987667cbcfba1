#pragma once
// The tray menu's audio devices taken from the machine's audio facility: the lists it shows
// and the switch its device items make.

#include "monitor/audio.hpp"
#include "shell/tray.hpp"

namespace ondra::shell {

TrayAudioDevices tray_audio_devices(const monitor::AudioDeviceList& list);

// The tray sources whose audio part reads and switches through `open`.
TraySources audio_tray_sources(const monitor::AudioOpener& open = platform::open_machine_audio);

}  // namespace ondra::shell
