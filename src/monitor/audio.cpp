/*
 * Reads audio devices and the per-application mixer, and applies changes to them. A command makes
 * one visit, which fixes its deadline, and gets connections from it; a closing connection tells
 * the watch if the server failed to answer, and the watch then turns later connects away for a
 * while. A mixer change finds the output, applies the change, closes its connection and reads the
 * mixer through a second one of the same visit. Sessions are grouped by a lower-case key, and the
 * application setters find their sessions by that same key.
 */
#include "monitor/audio.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "core/os/environment.hpp"
#include "core/text.hpp"
#include "platform/text_case.hpp"

namespace ondra::monitor {

namespace {

namespace fs = std::filesystem;
using platform::AudioDirection;
using platform::AudioSessionInfo;

constexpr std::string_view kUnnamedDevice = "Dispositivo de áudio sem nome";
constexpr std::string_view kUnnamedOutput = "Dispositivo de saída";
constexpr std::string_view kNoSessionOfApp =
    "Nenhuma sessão de áudio encontrada para esse app. Ele pode ter sido fechado.";

// Hands a finished connection back: a server that let one of its waits run out rests.
struct Hangup {
  // Filled in by `connect()`. The watch must outlive the connection, since it is called while the
  // connection closes.
  AudioServerWatch* watch = nullptr;
  void operator()(platform::AudioSystem* audio) const {
    // The system is asked before it is deleted. This also runs when opening failed, so a connect
    // that timed out starts the rest too.
    if (auto text = audio->unanswered()) watch->rest(std::move(*text));
    delete audio;
  }
};
using Connection = std::unique_ptr<platform::AudioSystem, Hangup>;

// One command's time with the sound server: every connection it opens shares one deadline,
// so a change and the reading after it wait no longer together than a read alone.
class ServerVisit {
 public:
  // The deadline is fixed when the visit is made, not at the first connect, and uses the watch's
  // clock, so a clock handed in by a test governs both the budget and the rest.
  ServerVisit(AudioOpener open, AudioServerWatch& watch)
      : open_(std::move(open)), watch_(watch), deadline_(watch.now() + watch.command_budget()) {}

  // An opened connection, or the text the command answers.
  core::Result<Connection> connect() const {
    // Asked at each connect, so a second connection of the same visit is turned away if the first
    // one ran out of time and has been closed.
    if (auto resting = watch_.resting_text()) return core::fail(std::move(*resting));
    // Ownership moves from the opener's plain pointer to one that reports on closing. The opener
    // must return an object, as it is used at once.
    Connection audio(open_().release(), Hangup{&watch_});
    // Set before `open()`, so that connecting counts against the budget as well.
    audio->set_deadline(deadline_);
    if (auto opened = audio->open(); !opened) return core::fail(opened.error());
    return audio;
  }

 private:
  AudioOpener open_;
  AudioServerWatch& watch_;
  AudioServerWatch::Clock::time_point deadline_;
};

ServerVisit visit_for(const MixerTarget& target) {
  return ServerVisit(target.open, target.watch ? *target.watch : machine_audio_watch());
}

std::vector<AudioDevice> devices_of(const platform::AudioEndpointSet& set) {
  std::vector<AudioDevice> devices;
  // The server's order is kept, and without a default id no device is marked as the default.
  for (const auto& endpoint : set.endpoints)
    devices.push_back({endpoint.id, endpoint.name.value_or(std::string(kUnnamedDevice)),
                       set.default_id && *set.default_id == endpoint.id});
  return devices;
}

AudioDeviceList unavailable_list(std::string reason) {
  AudioDeviceList list;
  list.unavailable_reason = std::move(reason);
  return list;
}

std::string side_text(const core::Result<platform::AudioEndpointSet>& side) { return side ? "ok" : side.error(); }

AudioDeviceList read_device_list(platform::AudioSystem& audio) {
  auto capture = audio.endpoints(AudioDirection::input);
  auto render = audio.endpoints(AudioDirection::output);
  // Both directions are read before either is judged, so the text can tell how each went, with
  // "ok" for the one that worked. One failure makes the whole list unavailable.
  if (!capture || !render)
    return unavailable_list("Não foi possível enumerar todos os dispositivos (entrada: " + side_text(capture) +
                            "; saída: " + side_text(render) + ").");
  AudioDeviceList list;
  list.input = devices_of(*capture);
  list.input_default_id = capture->default_id;
  list.output = devices_of(*render);
  list.output_default_id = render->default_id;
  return list;
}

// What one session is, as the mixer groups it.
struct SessionReading {
  std::string group_key;
  std::string app_name;
  std::string display_name;
  std::optional<fs::path> image_path;
  AudioSessionInfo info;
};

// An empty text counts as absent, so that `value_or` falls through to the next best name.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Gives a session its key, its handle and the name to show. "/usr/bin/Firefox" gets the key
// "firefox" and the handle "Firefox"; process 4321 without a usable path gets "processo-4321" for
// both.
std::optional<SessionReading> read_session(const AudioSessionInfo& info) {
  SessionReading reading;
  reading.info = info;
  reading.info.volume = clamp_volume(info.volume);
  const auto display_name = non_empty(info.display_name);
  // Tested before the process id, so system sounds are kept even when their id is 0.
  if (info.is_system_sounds) {
    reading.group_key = reading.app_name = "system";
    reading.display_name = display_name.value_or("Sons do sistema");
    return reading;
  }
  if (info.process_id == 0) return std::nullopt;
  const std::string path = info.image_path ? std::string(core::trim(*info.image_path)) : std::string();
  const std::string file_name = path.empty() ? std::string() : fs::path(path).filename().string();
  // The file name leaves as text and comes back as the setters' handle, so a name that the UTF-8
  // conversion would alter is passed over for the process id.
  if (!file_name.empty() && core::utf8_lossy(file_name) == file_name) {
    reading.group_key = platform::lower_case_full(file_name);
    reading.app_name = file_name;
    reading.display_name = display_name.value_or(file_name);
  } else {
    const std::string id = std::to_string(info.process_id);
    // Already in lower case, so the key a setter derives from this handle is equal to it.
    reading.group_key = reading.app_name = "processo-" + id;
    reading.display_name = display_name.value_or("Processo " + id);
  }
  if (!path.empty()) reading.image_path = fs::path(path);
  return reading;
}

std::vector<SessionReading> read_sessions(const std::vector<AudioSessionInfo>& sessions) {
  std::vector<SessionReading> readings;
  for (const auto& session : sessions)
    if (auto reading = read_session(session)) readings.push_back(std::move(*reading));
  return readings;
}

bool audio_sessions_sort_less(const AudioAppSession& a, const AudioAppSession& b) {
  // System sounds go after every application; the rest is ordered by name without regard to case.
  if (a.is_system_sounds != b.is_system_sounds) return !a.is_system_sounds;
  return platform::lower_case_full(a.display_name) < platform::lower_case_full(b.display_name);
}

bool is_plain_file(const fs::path& path) {
  std::error_code error;
  // The status is that of the path itself, so a symbolic link does not count as a file. A failed
  // query reads as "not a regular file" instead of throwing.
  return fs::is_regular_file(fs::symlink_status(path, error));
}

std::vector<AudioAppSession> group_sessions(const std::vector<SessionReading>& readings, const AppIconLookup& icon) {
  std::map<std::string, fs::path> icon_paths;
  std::vector<AudioAppSession> groups;
  std::map<std::string, std::size_t> group_of_key;
  for (const auto& reading : readings) {
    // `emplace` keeps the first path seen for a key; later ones do not replace it.
    if (reading.image_path) icon_paths.emplace(reading.group_key, *reading.image_path);
    // The map holds positions, since growing the vector may move its elements. Sessions of
    // Firefox, mpv and firefox get positions 0, 1 and 0.
    auto [found, is_new] = group_of_key.emplace(reading.group_key, groups.size());
    // The count starts at 0 because the shared code below also counts the first session. Volume
    // and names stay those of this first session.
    if (is_new)
      groups.push_back({reading.app_name,
                        reading.display_name,
                        {},
                        0,
                        reading.info.volume,
                        reading.info.muted,
                        reading.info.is_system_sounds,
                        std::nullopt});
    AudioAppSession& group = groups[found->second];
    const std::uint32_t pid = reading.info.process_id;
    if (pid != 0 && std::find(group.process_ids.begin(), group.process_ids.end(), pid) == group.process_ids.end())
      group.process_ids.push_back(pid);
    ++group.session_count;
    // One audible session is enough to make the group audible: muted and unmuted together give
    // false.
    group.muted = group.muted && reading.info.muted;
    group.is_system_sounds = group.is_system_sounds || reading.info.is_system_sounds;
  }
  for (auto& group : groups) std::sort(group.process_ids.begin(), group.process_ids.end());
  // Sorting makes the positions in `group_of_key` stale, so the icons below are found by key.
  // Groups with equal names keep the order in which they were first seen.
  std::stable_sort(groups.begin(), groups.end(), audio_sessions_sort_less);
  // Calling an empty `std::function` would throw.
  if (!icon) return groups;
  for (auto& group : groups) {
    // Rebuilds the key the path was stored under. System sounds have no stored path of their own,
    // because `read_session` returns before setting one.
    const std::string key = group.is_system_sounds ? "system" : platform::lower_case_full(group.app_name);
    auto path = icon_paths.find(key);
    if (path != icon_paths.end() && is_plain_file(path->second)) group.icon = icon(path->second);
  }
  return groups;
}

AudioMixer unavailable_mixer(std::string reason) {
  AudioMixer mixer;
  mixer.unavailable_reason = std::move(reason);
  return mixer;
}

bool names_a_device(const std::optional<std::string>& id) { return id && !id->empty(); }

// The output asked for, or the default output when none is asked for or the asked one is
// gone (unplugged, or removed since the page read it): reads and changes alike act on what is
// there, and their answer names it.
core::Result<platform::MixerEndpoint> mixer_endpoint(platform::AudioSystem& audio,
                                                     const std::optional<std::string>& id) {
  if (names_a_device(id)) {
    auto found = audio.find_output(*id);
    // The outer value tells whether the lookup worked, the inner one whether the device exists. A
    // failed lookup is treated like a missing device, and both lead to the default output.
    if (found && *found) return std::move(**found);
    auto fallback = audio.default_output();
    if (!fallback) return core::fail("Não foi possível abrir o dispositivo de saída: " + fallback.error());
    return fallback;
  }
  auto fallback = audio.default_output();
  if (!fallback) return core::fail("Nenhum dispositivo de saída padrão no Windows: " + fallback.error());
  return fallback;
}

// Opens the audio system and the endpoint a change is meant for.
struct OpenedForChange {
  Connection audio;
  platform::MixerEndpoint endpoint;
};

// The endpoint is looked up on the connection that will carry the change. If the lookup fails,
// that connection closes on return and reports to the watch.
core::Result<OpenedForChange> open_for_change(const ServerVisit& visit, const MixerTarget& target) {
  auto audio = visit.connect();
  if (!audio) return core::fail(audio.error());
  auto endpoint = mixer_endpoint(**audio, target.device_id);
  if (!endpoint) return core::fail(endpoint.error());
  return OpenedForChange{std::move(*audio), std::move(*endpoint)};
}

// The mixer read after a change is the one of the output the change acted on, also when the
// default stood in for a gone one.
MixerTarget acted_on(const MixerTarget& target, const OpenedForChange& opened) {
  // If "A" was asked for but is gone and the change went to default "B", the reading is pinned to
  // "B", even if the default moves in between.
  MixerTarget acted = target;
  acted.device_id = opened.endpoint.id;
  return acted;
}

// A failure to connect, to find the output or to list its sessions becomes the mixer's reason,
// never an error of the call.
AudioMixer read_mixer(const ServerVisit& visit, const MixerTarget& target) {
  auto audio = visit.connect();
  if (!audio) return unavailable_mixer(audio.error());
  auto endpoint = mixer_endpoint(**audio, target.device_id);
  if (!endpoint) return unavailable_mixer(endpoint.error());
  auto sessions = (*audio)->sessions(endpoint->id);
  if (!sessions) return unavailable_mixer(sessions.error());
  const auto volume = (*audio)->endpoint_volume(endpoint->id);
  AudioMixer mixer;
  mixer.device_id = endpoint->id;
  mixer.device_name = endpoint->name.value_or(std::string(kUnnamedOutput));
  // A master volume the server did not give stays null and does not spoil the rest of the mixer.
  if (volume.volume) mixer.master_volume = clamp_volume(*volume.volume);
  mixer.master_muted = volume.muted;
  mixer.apps = group_sessions(read_sessions(*sessions), target.icon);
  return mixer;
}

// `apply` gets the open system and one session's handle, and is called for each session of the
// application. It answers a result whose error text ends the command.
template <class Apply>
core::Result<AudioMixer> change_app_sessions(const MixerTarget& target, std::string_view app_name, Apply apply) {
  // Made once for the whole change, so the reading at the end gets only the time that is left.
  const ServerVisit visit = visit_for(target);
  auto opened = open_for_change(visit, target);
  if (!opened) return core::fail(opened.error());
  auto sessions = opened->audio->sessions(opened->endpoint.id);
  if (!sessions) return core::fail(sessions.error());
  if (sessions->empty()) return core::fail(std::string(kNoSessionOfApp));
  const std::string key = platform::lower_case_full(app_name);
  int changed = 0;
  for (const auto& session : *sessions) {
    // Uses the grouping's own reading, so what changes is exactly what the mixer shows as one
    // application; sessions it leaves out are skipped here too.
    auto reading = read_session(session);
    if (!reading || reading->group_key != key) continue;
    // The first refusal ends the loop; sessions handled before it keep their new setting.
    if (auto done = apply(*opened->audio, session.handle); !done)
      return core::fail("O Windows não permitiu ajustar o volume: " + done.error());
    ++changed;
  }
  if (changed == 0) return core::fail(std::string(kNoSessionOfApp));
  const MixerTarget acted = acted_on(target, *opened);
  // Closing now lets the watch hear of a timeout before `read_mixer` connects. The reading then
  // answers the resting text instead of waiting on the server again.
  opened->audio.reset();
  return read_mixer(visit, acted);
}

}  // namespace

float clamp_volume(float volume) {
  // Comparisons with NaN are false, so `std::clamp` would let it through.
  if (std::isnan(volume)) return 0.0f;
  return std::clamp(volume, 0.0f, 1.0f);
}

AudioServerWatch::AudioServerWatch(std::function<Clock::time_point()> now, std::chrono::milliseconds command_budget)
    : now_(std::move(now)), command_budget_(command_budget) {}

std::optional<std::string> AudioServerWatch::resting_text() const {
  // The clock is a function handed in from outside, so it is called before the lock is taken.
  const auto at = now_();
  std::lock_guard lock(lock_);
  // The end of the rest is exclusive: at exactly that moment the server may be asked again. The
  // old text stays stored but is no longer answered.
  if (!rest_until_ || at >= *rest_until_) return std::nullopt;
  return text_;
}

void AudioServerWatch::rest(std::string text) {
  const auto at = now_();
  std::lock_guard lock(lock_);
  // A further timeout starts the full rest again from now, with the newer text.
  rest_until_ = at + kAudioServerRest;
  text_ = std::move(text);
}

namespace {

// The program's own budget, unless a test of the whole program against a real sound server on
// a busy machine gives each command more (ONDRA_TEST_AUDIO_BUDGET_MS, up to ten minutes).
std::chrono::milliseconds machine_command_budget() {
  const auto text = core::os::environment_variable("ONDRA_TEST_AUDIO_BUDGET_MS");
  long long ms = 0;
  if (!text) return kAudioCommandBudget;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
  // The whole text must be a number in range: "750" gives 750 ms, while "750ms", " 750", "0" and
  // "600001" give the usual budget.
  if (error != std::errc() || end != text->data() + text->size() || ms <= 0 || ms > 600'000) return kAudioCommandBudget;
  return std::chrono::milliseconds(ms);
}

}  // namespace

AudioServerWatch& machine_audio_watch() {
  // Built on the first call and shared from then on, so the environment is read once and a later
  // change to the variable has no effect.
  static AudioServerWatch watch([] { return AudioServerWatch::Clock::now(); }, machine_command_budget());
  return watch;
}

AudioDeviceList list_audio_devices(const AudioOpener& open, AudioServerWatch& watch) {
  // The visit ends with this statement, but the connection lives on: it holds the watch, not the
  // visit.
  auto audio = ServerVisit(open, watch).connect();
  if (!audio) return unavailable_list(audio.error());
  return read_device_list(**audio);
}

core::Result<AudioDeviceList> set_default_audio_endpoint(std::string_view direction, const std::string& device_id,
                                                         const AudioOpener& open, AudioServerWatch& watch) {
  auto connected = ServerVisit(open, watch).connect();
  if (!connected) return core::fail(connected.error());
  platform::AudioSystem* audio = connected->get();
  // The list is read before the direction is checked, so an unreachable server is reported ahead
  // of a wrong direction.
  const AudioDeviceList before = read_device_list(*audio);
  if (before.unavailable_reason) return core::fail(*before.unavailable_reason);
  if (direction != "output" && direction != "input")
    return core::fail("Tipo de dispositivo inválido; use entrada ou saída.");
  const bool output = direction == "output";
  const auto& devices = output ? before.output : before.input;
  // The id must be in the list of its own direction; an output's id given with "input" is answered
  // as a device that is gone.
  if (std::none_of(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.id == device_id; }))
    return core::fail(std::string(kDeviceGoneText));
  if (auto set = audio->set_default_endpoint(output ? AudioDirection::output : AudioDirection::input, device_id); !set)
    return core::fail(set.error());
  // Read on the same connection. If this reading fails, the call still succeeds, with a list that
  // carries the reason.
  return read_device_list(*audio);
}

AudioMixer build_audio_mixer(const MixerTarget& target) { return read_mixer(visit_for(target), target); }

core::Result<AudioMixer> set_master_volume(const MixerTarget& target, std::optional<float> volume,
                                           std::optional<bool> muted) {
  // Refused before a visit is made, so an empty request costs no connection.
  if (!volume && !muted) return core::fail("Nada para ajustar no volume geral.");
  const ServerVisit visit = visit_for(target);
  auto opened = open_for_change(visit, target);
  if (!opened) return core::fail(opened.error());
  constexpr std::string_view refused = "O Windows não permitiu ajustar o volume geral: ";
  // Volume goes first: if it is refused, mute is not tried, and if mute is refused, the new volume
  // stays in force.
  if (volume)
    if (auto set = opened->audio->set_endpoint_volume(opened->endpoint.id, clamp_volume(*volume)); !set)
      return core::fail(std::string(refused) + set.error());
  // Tests whether a value was given, so `false` is a request to unmute and only an absent value is
  // skipped.
  if (muted)
    if (auto set = opened->audio->set_endpoint_mute(opened->endpoint.id, *muted); !set)
      return core::fail(std::string(refused) + set.error());
  const MixerTarget acted = acted_on(target, *opened);
  // Closed before the reading for the same reason as in `change_app_sessions`.
  opened->audio.reset();
  return read_mixer(visit, acted);
}

core::Result<AudioMixer> set_app_session_mute(const MixerTarget& target, std::string_view app_name, bool muted) {
  return change_app_sessions(target, app_name, [muted](platform::AudioSystem& audio, const std::string& handle) {
    return audio.set_session_mute(handle, muted);
  });
}

core::Result<AudioMixer> set_app_session_volume(const MixerTarget& target, std::string_view app_name, float volume) {
  // Clamped once, so every session of the application gets the same value: 1.7 becomes 1.0 for
  // each.
  const float clamped = clamp_volume(volume);
  return change_app_sessions(target, app_name, [clamped](platform::AudioSystem& audio, const std::string& handle) {
    return audio.set_session_volume(handle, clamped);
  });
}

}  // namespace ondra::monitor
