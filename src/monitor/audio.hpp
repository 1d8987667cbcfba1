#pragma once
// Audio endpoints and the per-application mixer: the output and input lists with their
// defaults, switching the default, and the mixer of one output endpoint (master volume and
// mute, one entry per application). Every call opens the audio system anew, reads what it
// needs and keeps nothing; reads never fail (problems go into `unavailableReason`), changes
// answer a Portuguese text or the state read afresh afterwards. They run on the event loop,
// so each waits for the sound server within one short budget, and a server that let that
// budget run out is left alone for a while (see AudioServerWatch).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "platform/audio.hpp"

namespace ondra::monitor {

struct AudioDevice {
  std::string id;
  std::string name;
  bool is_default = false;
};
constexpr auto record_table(const AudioDevice*) {
  using R = AudioDevice;
  return core::record<R>("AudioDevice", core::field("id", &R::id), core::field("name", &R::name),
                         core::field("isDefault", &R::is_default));
}

struct AudioDeviceList {
  std::vector<AudioDevice> input;
  std::vector<AudioDevice> output;
  std::optional<std::string> input_default_id;
  std::optional<std::string> output_default_id;
  std::optional<std::string> unavailable_reason;  // set: both lists empty, both ids null
};
constexpr auto record_table(const AudioDeviceList*) {
  using R = AudioDeviceList;
  return core::record<R>("AudioDeviceList", core::field("input", &R::input), core::field("output", &R::output),
                         core::field("inputDefaultId", &R::input_default_id),
                         core::field("outputDefaultId", &R::output_default_id),
                         core::field("unavailableReason", &R::unavailable_reason));
}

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
constexpr auto record_table(const AudioAppSession*) {
  using R = AudioAppSession;
  return core::record<R>("AudioAppSession", core::field("appName", &R::app_name),
                         core::field("displayName", &R::display_name), core::field("processIds", &R::process_ids),
                         core::field("sessionCount", &R::session_count), core::field("volume", &R::volume),
                         core::field("muted", &R::muted), core::field("isSystemSounds", &R::is_system_sounds),
                         core::field("icon", &R::icon));
}

struct AudioMixer {
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::optional<float> master_volume;
  std::optional<bool> master_muted;
  std::vector<AudioAppSession> apps;
  std::optional<std::string> unavailable_reason;  // set: every other field null or empty
};
constexpr auto record_table(const AudioMixer*) {
  using R = AudioMixer;
  return core::record<R>("AudioMixer", core::field("deviceId", &R::device_id),
                         core::field("deviceName", &R::device_name), core::field("masterVolume", &R::master_volume),
                         core::field("masterMuted", &R::master_muted), core::field("apps", &R::apps),
                         core::field("unavailableReason", &R::unavailable_reason));
}
using core::to_json;

// The icon of an executable as a PNG data URL, or none.
using AppIconLookup = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// Where the audio system comes from for one operation; tests hand a fake.
using AudioOpener = std::function<std::unique_ptr<platform::AudioSystem>()>;

inline constexpr std::string_view kDeviceGoneText = "O dispositivo selecionado não está mais disponível.";

// How long one command may wait for the sound server in all, every connection it opens
// together, and how long a server that let that time run out is then left alone.
inline constexpr std::chrono::milliseconds kAudioCommandBudget{500};
inline constexpr std::chrono::milliseconds kAudioServerRest{5000};

// The sound server's standing across commands. A server that took a connection and did not
// answer in time would freeze the windows again on every command behind it; while it rests,
// every command answers the server's unavailable text at once, without connecting.
class AudioServerWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // `command_budget` is each command's time with the server; only a test against a real
  // server on a busy machine gives another.
  explicit AudioServerWatch(
      std::function<Clock::time_point()> now = [] { return Clock::now(); },
      std::chrono::milliseconds command_budget = kAudioCommandBudget);

  Clock::time_point now() const { return now_(); }
  std::chrono::milliseconds command_budget() const { return command_budget_; }
  // The text to answer while the server rests; none when it may be asked.
  std::optional<std::string> resting_text() const;
  // The server did not answer: it rests from now on, and `text` is what commands answer.
  void rest(std::string text);

 private:
  std::function<Clock::time_point()> now_;
  std::chrono::milliseconds command_budget_;
  mutable std::mutex lock_;
  std::optional<Clock::time_point> rest_until_;
  std::string text_;
};

// The one watch of this machine's sound server.
AudioServerWatch& machine_audio_watch();

AudioDeviceList list_audio_devices(const AudioOpener& open = platform::open_machine_audio,
                                   AudioServerWatch& watch = machine_audio_watch());

// `direction` is "output" or "input", exactly. Answers the list read after the switch.
core::Result<AudioDeviceList> set_default_audio_endpoint(std::string_view direction, const std::string& device_id,
                                                         const AudioOpener& open = platform::open_machine_audio,
                                                         AudioServerWatch& watch = machine_audio_watch());

// A device id that is absent or empty means the default output.
struct MixerTarget {
  std::optional<std::string> device_id;
  AudioOpener open = platform::open_machine_audio;
  AppIconLookup icon;  // none: no icons
  AudioServerWatch* watch = &machine_audio_watch();
};

AudioMixer build_audio_mixer(const MixerTarget& target);
core::Result<AudioMixer> set_master_volume(const MixerTarget& target, std::optional<float> volume,
                                           std::optional<bool> muted);
core::Result<AudioMixer> set_app_session_mute(const MixerTarget& target, std::string_view app_name, bool muted);
core::Result<AudioMixer> set_app_session_volume(const MixerTarget& target, std::string_view app_name, float volume);

// Clamped to 0.0..1.0; NaN becomes 0.0.
float clamp_volume(float volume);

}  // namespace ondra::monitor
