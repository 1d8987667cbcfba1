#pragma once
// Audio endpoints and the per-application mixer: the output and input lists with their
// defaults, switching the default, and the mixer of one output endpoint (master volume and
// mute, one entry per application). Every call opens the audio system anew, reads what it
// needs and keeps nothing; reads never fail (problems go into `unavailableReason`), changes
// answer a Portuguese text or the state read afresh afterwards.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/audio.hpp"

namespace ondra::monitor {

struct AudioDevice {
  std::string id;
  std::string name;
  bool is_default = false;
};
core::Json to_json(const AudioDevice& device);

struct AudioDeviceList {
  std::vector<AudioDevice> input;
  std::vector<AudioDevice> output;
  std::optional<std::string> input_default_id;
  std::optional<std::string> output_default_id;
  std::optional<std::string> unavailable_reason;  // set: both lists empty, both ids null
};
core::Json to_json(const AudioDeviceList& list);

struct AudioAppSession {
  std::string app_name;  // the handle the setters take back
  std::string display_name;
  std::vector<std::uint32_t> process_ids;  // distinct, non-zero, ascending
  std::uint32_t session_count = 0;
  float volume = 0;    // the first session's
  bool muted = false;  // every session muted
  bool is_system_sounds = false;
  std::optional<std::string> icon;  // PNG data URL
};
core::Json to_json(const AudioAppSession& app);

struct AudioMixer {
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::optional<float> master_volume;
  std::optional<bool> master_muted;
  std::vector<AudioAppSession> apps;
  std::optional<std::string> unavailable_reason;  // set: every other field null or empty
};
core::Json to_json(const AudioMixer& mixer);

// The icon of an executable as a PNG data URL, or none.
using AppIconLookup = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// Where the audio system comes from for one operation; tests hand a fake.
using AudioOpener = std::function<std::unique_ptr<platform::AudioSystem>()>;

inline constexpr std::string_view kDeviceGoneText = "O dispositivo selecionado não está mais disponível.";

AudioDeviceList list_audio_devices(const AudioOpener& open = platform::open_machine_audio);

// `direction` is "output" or "input", exactly. Answers the list read after the switch.
core::Result<AudioDeviceList> set_default_audio_endpoint(std::string_view direction, const std::string& device_id,
                                                         const AudioOpener& open = platform::open_machine_audio);

// A device id that is absent or empty means the default output.
struct MixerTarget {
  std::optional<std::string> device_id;
  AudioOpener open = platform::open_machine_audio;
  AppIconLookup icon;  // none: no icons
};

AudioMixer build_audio_mixer(const MixerTarget& target);
core::Result<AudioMixer> set_master_volume(const MixerTarget& target, std::optional<float> volume,
                                           std::optional<bool> muted);
core::Result<AudioMixer> set_app_session_mute(const MixerTarget& target, std::string_view app_name, bool muted);
core::Result<AudioMixer> set_app_session_volume(const MixerTarget& target, std::string_view app_name, float volume);

// Clamped to 0.0..1.0; NaN becomes 0.0.
float clamp_volume(float volume);

}  // namespace ondra::monitor
