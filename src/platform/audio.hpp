#pragma once
// The machine's audio as the monitor drives it: active output and input endpoints with their
// friendly names and the default of each direction, switching the default, an output
// endpoint's master volume and mute, and the applications' sessions on it with their volume
// and mute. Shaped after Windows Core Audio (endpoint id texts, a system-sounds session);
// every call opens the audio system anew and keeps nothing. Failures are Portuguese texts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace ondra::platform {

enum class AudioDirection { output, input };

struct AudioEndpoint {
  std::string id;
  std::optional<std::string> name;  // empty when its friendly name cannot be read
};

struct AudioEndpointSet {
  std::vector<AudioEndpoint> endpoints;  // active ones, in the system's order
  std::optional<std::string> default_id;
};

// An output endpoint found for the mixer.
struct MixerEndpoint {
  std::string id;
  std::optional<std::string> name;
};

struct EndpointVolume {
  std::optional<float> volume;  // 0.0 to 1.0 as the system reports it
  std::optional<bool> muted;
};

// One audio session on an output endpoint.
struct AudioSessionInfo {
  std::string handle;  // what `set_session_*` take back
  std::uint32_t process_id = 0;
  std::optional<std::string> display_name;  // empty when the session gives none
  std::optional<std::string> image_path;    // the process's executable, when it can be read
  bool is_system_sounds = false;
  float volume = 0;
  bool muted = false;
};

// Texts: `open`, `endpoints`, `set_default_endpoint` and `sessions` fail with the whole
// message shown to the user; the others with the system's own description of the failure,
// which the monitor puts after its own words.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // Every wait of this connection for the audio system, `open` included, ends by `deadline`.
  // Without one, each wait has the facility's own bound. Where the system's calls cannot be
  // bounded, nothing changes.
  virtual void set_deadline(std::chrono::steady_clock::time_point deadline) { (void)deadline; }

  // Connects to the audio system; its failure is the text that every operation answers.
  virtual core::Status open() = 0;

  // Once a wait of this connection ran out of time (the system took the connection but did
  // not answer), the text `open` gives for a system that does not answer; none otherwise.
  virtual std::optional<std::string> unanswered() const { return std::nullopt; }

  virtual core::Result<AudioEndpointSet> endpoints(AudioDirection direction) = 0;
  virtual core::Status set_default_endpoint(AudioDirection direction, const std::string& id) = 0;

  // The output endpoint with `id`; none when there is no such endpoint.
  virtual core::Result<std::optional<MixerEndpoint>> find_output(const std::string& id) = 0;
  virtual core::Result<MixerEndpoint> default_output() = 0;
  // Either may be missing where the endpoint does not report it.
  virtual EndpointVolume endpoint_volume(const std::string& endpoint_id) = 0;
  virtual core::Status set_endpoint_volume(const std::string& endpoint_id, float volume) = 0;
  virtual core::Status set_endpoint_mute(const std::string& endpoint_id, bool muted) = 0;

  // Every session on the endpoint, in the system's order.
  virtual core::Result<std::vector<AudioSessionInfo>> sessions(const std::string& endpoint_id) = 0;
  virtual core::Status set_session_volume(const std::string& handle, float volume) = 0;
  virtual core::Status set_session_mute(const std::string& handle, bool muted) = 0;
};

// A fresh connection to this machine's audio system for one operation.
std::unique_ptr<AudioSystem> open_machine_audio();

}  // namespace ondra::platform
