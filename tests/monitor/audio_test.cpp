/*
 * Checks the audio commands (device lists, default switching, mixer readings, volume and mute
 * changes) against a scripted sound system. A test fills one FakeMachine and passes opener(m) to a
 * command; each connection the command opens is a new FakeAudio over that same machine. Changes
 * stay in the machine, so the reading that follows a change sees them, and tests can also check
 * its log of calls, its connection count and its deadlines. The AudioServerWatch tests add a
 * HandClock, whose watch has to reach each command that should share the rest after a silent
 * server.
 */
#include "monitor/audio.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>

namespace ondra::monitor {
namespace {

using platform::AudioDirection;
using platform::AudioSessionInfo;
using namespace std::chrono_literals;

// Shared by open() and unanswered(), so tests can compare a command's error during the rest with
// exactly what the silent connection reported.
constexpr std::string_view kSilentServerText = "O Core Audio não está disponível: Tempo esgotado (0x00000008)";

// One machine's audio shared by every operation the fake opens.
struct FakeMachine {
  std::optional<std::string> open_failure;
  core::Result<platform::AudioEndpointSet> outputs = platform::AudioEndpointSet{};
  core::Result<platform::AudioEndpointSet> inputs = platform::AudioEndpointSet{};
  std::map<std::string, platform::EndpointVolume> volumes;
  std::vector<AudioSessionInfo> sessions;
  // Handles, not process ids: two sessions of one app can be refused separately.
  std::set<std::string> refused_sessions;
  std::optional<std::string> refused_master;
  // Setter calls in the order they arrive, refused ones included. Reads are not logged, so an
  // empty list shows that nothing was asked to change.
  std::vector<std::string> calls;
  // A server that takes the connection and never answers: at the handshake, or only when
  // the sessions are asked for.
  bool silent = false;
  bool silent_on_sessions = false;
  // Counts tries, so an open() that fails adds one too.
  int connections = 0;
  std::vector<AudioServerWatch::Clock::time_point> deadlines;
};

// Only ran_out_ belongs to the connection; the rest lives in the machine and outlasts it. That is
// why a second connection opened by the same command sees what the first one changed.
class FakeAudio final : public platform::AudioSystem {
 public:
  explicit FakeAudio(FakeMachine& machine) : m_(machine) {}
  void set_deadline(AudioServerWatch::Clock::time_point deadline) override { m_.deadlines.push_back(deadline); }
  core::Status open() override {
    ++m_.connections;
    if (m_.silent) {
      // Set before failing, so that the caller can tell a timeout from a refusal through
      // unanswered(); both look alike in the returned status.
      ran_out_ = true;
      return core::fail(std::string(kSilentServerText));
    }
    // A refusal leaves ran_out_ false, so unanswered() stays empty and no rest begins.
    if (m_.open_failure) return core::fail(*m_.open_failure);
    return core::ok_status();
  }
  std::optional<std::string> unanswered() const override {
    // Gives the handshake text even when the time ran out in sessions(). A command can therefore
    // report its own error while later ones, held back by the rest, report this text.
    return ran_out_ ? std::optional<std::string>(kSilentServerText) : std::nullopt;
  }
  core::Result<platform::AudioEndpointSet> endpoints(AudioDirection d) override {
    return d == AudioDirection::output ? m_.outputs : m_.inputs;
  }
  core::Status set_default_endpoint(AudioDirection d, const std::string& id) override {
    // Logged without checking that the id exists. Tests rely on this: an unknown id that got past
    // the command's own check would show up in the log.
    m_.calls.push_back("default " + id);
    (d == AudioDirection::output ? m_.outputs : m_.inputs)->default_id = id;
    return core::ok_status();
  }
  // An unknown id is a success holding an empty optional, not an error, which lets callers tell a
  // gone device from a failed lookup. The output list itself must hold a value here.
  core::Result<std::optional<platform::MixerEndpoint>> find_output(const std::string& id) override {
    for (const auto& e : m_.outputs->endpoints)
      if (e.id == id) return std::optional<platform::MixerEndpoint>({e.id, e.name});
    return std::optional<platform::MixerEndpoint>();
  }
  core::Result<platform::MixerEndpoint> default_output() override {
    if (!m_.outputs->default_id) return core::fail("Elemento não encontrado (0x80070490)");
    // The two dereferences unwrap the result and then the optional, so a test that sets default_id
    // must also list an output with that id.
    return platform::MixerEndpoint{**find_output(*m_.outputs->default_id)};
  }
  // operator[] adds a default entry for an id without one, such as sink-b in two_outputs().
  platform::EndpointVolume endpoint_volume(const std::string& id) override { return m_.volumes[id]; }
  core::Status set_endpoint_volume(const std::string& id, float v) override {
    // std::to_string writes six decimals, so 0.5 is logged as "0.500000". Logging comes before the
    // refusal, so the refused try is visible too.
    m_.calls.push_back("master volume " + id + " " + std::to_string(v));
    if (m_.refused_master) return core::fail(*m_.refused_master);
    m_.volumes[id].volume = v;
    return core::ok_status();
  }
  core::Status set_endpoint_mute(const std::string& id, bool muted) override {
    m_.calls.push_back("master mute " + id);
    m_.volumes[id].muted = muted;
    return core::ok_status();
  }
  core::Result<std::vector<AudioSessionInfo>> sessions(const std::string&) override {
    if (m_.silent_on_sessions) {
      // The connection opened normally and runs out only here, which plays a server that stops
      // answering partway through a command.
      ran_out_ = true;
      return core::fail("O Windows não permitiu enumerar as sessões de áudio: Tempo esgotado (0x00000008)");
    }
    return m_.sessions;
  }
  core::Status set_session_volume(const std::string& handle, float v) override {
    return change(handle, [v](auto& s) { s.volume = v; });
  }
  core::Status set_session_mute(const std::string& handle, bool muted) override {
    return change(handle, [muted](auto& s) { s.muted = muted; });
  }

 private:
  template <class F>
  core::Status change(const std::string& handle, F apply) {
    // Logged before the refusal check, so the log shows where a run over several sessions stopped.
    m_.calls.push_back("session " + handle);
    if (m_.refused_sessions.contains(handle)) return core::fail("Acesso negado. (0x80070005)");
    // A handle that matches no session still succeeds and changes nothing.
    for (auto& s : m_.sessions)
      if (s.handle == handle) apply(s);
    return core::ok_status();
  }
  FakeMachine& m_;
  bool ran_out_ = false;
};

// The machine is captured by reference and has to outlive the opener. Each call returns a fresh
// FakeAudio, so ran_out_ starts false again.
AudioOpener opener(FakeMachine& machine) {
  return [&machine] { return std::make_unique<FakeAudio>(machine); };
}

AudioSessionInfo session(std::string handle, std::uint32_t pid, std::optional<std::string> path, float volume = 0.5f,
                         bool muted = false) {
  AudioSessionInfo s;
  s.handle = std::move(handle);
  s.process_id = pid;
  s.image_path = std::move(path);
  s.volume = volume;
  s.muted = muted;
  return s;
}

// The common starting point: a named default output at 0.2, a second output without a name or a
// volume entry, and one input.
FakeMachine two_outputs() {
  FakeMachine m;
  m.outputs = platform::AudioEndpointSet{{{"sink-a", "Alto-falantes"}, {"sink-b", std::nullopt}}, "sink-a"};
  m.inputs = platform::AudioEndpointSet{{{"mic", "Microfone"}}, "mic"};
  m.volumes["sink-a"] = {0.2f, false};
  return m;
}

TEST(AudioDevices, ListsBothDirectionsWithDefaultsAndUnnamedDevices) {
  auto m = two_outputs();
  EXPECT_EQ(to_json(list_audio_devices(opener(m))).dump(),
            R"({"input":[{"id":"mic","name":"Microfone","isDefault":true}],)"
            R"("output":[{"id":"sink-a","name":"Alto-falantes","isDefault":true},)"
            R"({"id":"sink-b","name":"Dispositivo de áudio sem nome","isDefault":false}],)"
            R"("inputDefaultId":"mic","outputDefaultId":"sink-a","unavailableReason":null})");
}

TEST(AudioDevices, FailuresGoIntoTheReason) {
  auto m = two_outputs();
  // Only the input side fails. The output side reads well ("saída: ok"), yet its devices are left
  // out of the answer as well.
  m.inputs = core::fail("Não foi possível enumerar os dispositivos de áudio: x (0x00000001)");
  auto list = list_audio_devices(opener(m));
  EXPECT_TRUE(list.output.empty());
  EXPECT_FALSE(list.output_default_id);
  EXPECT_EQ(list.unavailable_reason,
            "Não foi possível enumerar todos os dispositivos (entrada: Não foi possível "
            "enumerar os dispositivos de áudio: x (0x00000001); saída: ok).");
  // The inputs are still failing here, but the connection error comes first and is passed on
  // without the wording about directions.
  m.open_failure = "O Core Audio não está disponível: Conexão recusada (0x00000006)";
  EXPECT_EQ(list_audio_devices(opener(m)).unavailable_reason, *m.open_failure);
  EXPECT_EQ(set_default_audio_endpoint("output", "sink-a", opener(m)).error(), *m.open_failure);
}

TEST(AudioDevices, SwitchingTheDefault) {
  auto m = two_outputs();
  auto switched = set_default_audio_endpoint("output", "sink-b", opener(m));
  ASSERT_TRUE(switched.ok());
  EXPECT_EQ(switched->output_default_id, "sink-b");
  EXPECT_TRUE(switched->output[1].is_default);
  // The direction has to match exactly: a capital letter, the Portuguese word and an empty string
  // are all turned down before the device is looked at.
  for (auto direction : {"Output", "saída", ""})
    EXPECT_EQ(set_default_audio_endpoint(direction, "sink-a", opener(m)).error(),
              "Tipo de dispositivo inválido; use entrada ou saída.");
  // "mic" exists, but as an input, so the id is looked up only among devices of the requested
  // direction.
  EXPECT_EQ(set_default_audio_endpoint("output", "mic", opener(m)).error(), kDeviceGoneText);
  EXPECT_EQ(set_default_audio_endpoint("input", "gone", opener(m)).error(), kDeviceGoneText);
  // One entry for five requests: the four rejected ones did not get as far as
  // set_default_endpoint.
  EXPECT_EQ(m.calls, std::vector<std::string>{"default sink-b"});
}

TEST(AudioMixer, GroupsSortsAndNamesSessions) {
  auto m = two_outputs();
  AudioSessionInfo sounds = session("s0", 0, std::nullopt, 1.0f);
  sounds.is_system_sounds = true;
  AudioSessionInfo named = session("s4", 77, "/usr/bin/zoom");
  named.display_name = "alpha";
  // s1, s3 and s6 share a file name once case, folder and outer spaces are ignored. s2 has process
  // id 0 without being system sounds, so it is dropped. s5 has no path and is named after its id.
  m.sessions = {sounds,
                session("s1", 300, "/opt/firefox/Firefox", 0.25f, true),
                session("s2", 0, "/usr/bin/ghost"),
                session("s3", 200, " /other/FIREFOX ", 0.75f, false),
                named,
                session("s5", 55, std::nullopt, 2.0f),
                session("s6", 300, "/opt/firefox/Firefox", 0.1f, true)};
  auto mixer = build_audio_mixer({std::nullopt, opener(m), {}});
  EXPECT_EQ(mixer.device_id, "sink-a");
  EXPECT_EQ(mixer.master_volume, 0.2f);
  std::vector<std::string> names;
  for (const auto& app : mixer.apps) names.push_back(app.app_name + "|" + app.display_name);
  // Sorted by display name without regard to case: "alpha" precedes "Firefox", which plain byte
  // order would reverse. The group keeps the spelling of its first session, "Firefox" from s1.
  EXPECT_EQ(names, (std::vector<std::string>{"zoom|alpha", "Firefox|Firefox", "processo-55|Processo 55",
                                             "system|Sons do sistema"}));
  const auto& firefox = mixer.apps[1];
  // Ids are sorted and listed once, although 300 owns two sessions; session_count still counts all
  // three.
  EXPECT_EQ(firefox.process_ids, (std::vector<std::uint32_t>{200, 300}));
  EXPECT_EQ(firefox.session_count, 3u);
  // The levels are 0.25, 0.75 and 0.1. The group shows 0.25, not their mean (about 0.37), the
  // highest or the lowest.
  EXPECT_EQ(firefox.volume, 0.25f);
  // s1 and s6 are muted but s3 is not, and one audible session is enough for the app to count as
  // unmuted.
  EXPECT_FALSE(firefox.muted);
  // s5 reported 2.0, so levels read from the system are clamped as well as those being set.
  EXPECT_EQ(mixer.apps[2].volume, 1.0f);
  EXPECT_TRUE(mixer.apps[3].is_system_sounds);
  EXPECT_TRUE(to_json(mixer).dump().starts_with(
      R"({"deviceId":"sink-a","deviceName":"Alto-falantes","masterVolume":0.2,"masterMuted":false,"apps":[)"
      R"({"appName":"zoom","displayName":"alpha","processIds":[77],"sessionCount":1,"volume":0.5,"muted":false,)"
      R"("isSystemSounds":false,"icon":null})"));
}

TEST(AudioMixer, AGoneDeviceIsStoodInForByTheDefaultOutputInReadsAndChanges) {
  auto m = two_outputs();
  m.sessions = {session("s1", 10, "/usr/bin/mpv")};
  EXPECT_EQ(build_audio_mixer({"gone", opener(m), {}}).device_id, "sink-a");
  auto master = set_master_volume({"gone", opener(m), {}}, 0.5f, std::nullopt);
  ASSERT_TRUE(master.ok()) << master.error();
  EXPECT_EQ(master->device_id, "sink-a");
  auto app = set_app_session_mute({"gone", opener(m), {}}, "mpv", true);
  ASSERT_TRUE(app.ok()) << app.error();
  EXPECT_EQ(app->device_id, "sink-a");
  EXPECT_EQ(m.calls, (std::vector<std::string>{"master volume sink-a 0.500000", "session s1"}));
  // Without a default there is nothing to stand in for a gone device. Both readings below end in
  // the same system error, but the text before it depends on whether a device was requested.
  m.outputs->default_id.reset();
  EXPECT_EQ(build_audio_mixer({std::nullopt, opener(m), {}}).unavailable_reason,
            "Nenhum dispositivo de saída padrão no Windows: Elemento não encontrado (0x80070490)");
  EXPECT_EQ(build_audio_mixer({"gone", opener(m), {}}).unavailable_reason,
            "Não foi possível abrir o dispositivo de saída: Elemento não encontrado (0x80070490)");
}

TEST(AudioMixer, MasterChanges) {
  auto m = two_outputs();
  EXPECT_EQ(set_master_volume({std::nullopt, opener(m), {}}, std::nullopt, std::nullopt).error(),
            "Nada para ajustar no volume geral.");
  auto set = set_master_volume({"sink-a", opener(m), {}}, 1.5f, true);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->master_volume, 1.0f);
  EXPECT_EQ(set->master_muted, true);
  m.refused_master = "Acesso negado. (0x80070005)";
  m.calls.clear();
  // -1.0 is clamped to 0 before it is sent, as the logged "0.000000" shows.
  EXPECT_EQ(set_master_volume({"sink-a", opener(m), {}}, -1.0f, false).error(),
            "O Windows não permitiu ajustar o volume geral: Acesso negado. (0x80070005)");
  EXPECT_EQ(m.calls, std::vector<std::string>{"master volume sink-a 0.000000"});  // no mute after a refused volume
}

TEST(AudioMixer, AppChangesByNameInAnyCaseStopAtTheFirstRefusal) {
  auto m = two_outputs();
  m.sessions = {session("s1", 1, "/a/Chrome"), session("s2", 2, "/b/chrome"), session("s3", 3, "/c/CHROME"),
                session("s4", 4, "/d/other")};
  auto muted = set_app_session_mute({std::nullopt, opener(m), {}}, "CHROME", true);
  ASSERT_TRUE(muted.ok());
  // Muted only if all three Chrome sessions took the change, since one unmuted session would make
  // the group unmuted.
  EXPECT_TRUE(muted->apps[0].muted);
  EXPECT_EQ(muted->apps[0].session_count, 3u);

  m.refused_sessions = {"s2"};
  m.calls.clear();
  EXPECT_EQ(set_app_session_volume({std::nullopt, opener(m), {}}, "chrome", 0.3f).error(),
            "O Windows não permitiu ajustar o volume: Acesso negado. (0x80070005)");
  // s3 also matches but is not tried after s2 refuses. s1 keeps its new volume: a partial change
  // is not rolled back.
  EXPECT_EQ(m.calls, (std::vector<std::string>{"session s1", "session s2"}));
  EXPECT_EQ(m.sessions[0].volume, 0.3f);

  EXPECT_EQ(set_app_session_mute({std::nullopt, opener(m), {}}, "nothing", true).error(),
            "Nenhuma sessão de áudio encontrada para esse app. Ele pode ter sido fechado.");
  m.sessions.clear();
  EXPECT_EQ(set_app_session_mute({std::nullopt, opener(m), {}}, "chrome", true).error(),
            "Nenhuma sessão de áudio encontrada para esse app. Ele pode ter sido fechado.");
}

// A clock the test moves by hand, on the steady clock's time line.
struct HandClock {
  // Declared before watch, whose lambda reads it through this. Moving `at` forward moves the
  // watch's time, and the object should stay where it was built.
  AudioServerWatch::Clock::time_point at = AudioServerWatch::Clock::now();
  AudioServerWatch watch{[this] { return at; }};
};

TEST(AudioServerWatch, ASilentServerIsNotAskedAgainForFiveSecondsByAnyCommand) {
  HandClock clock;
  auto m = two_outputs();
  m.sessions = {session("s1", 10, "/usr/bin/mpv")};
  m.silent = true;
  EXPECT_EQ(list_audio_devices(opener(m), clock.watch).unavailable_reason, kSilentServerText);
  EXPECT_EQ(m.connections, 1);

  m.silent = false;  // answering again, but not asked until the rest is over
  // One millisecond short of the rest's end, so the commands below must fail without connecting.
  clock.at += kAudioServerRest - 1ms;
  const MixerTarget target{"sink-a", opener(m), {}, &clock.watch};
  EXPECT_EQ(list_audio_devices(opener(m), clock.watch).unavailable_reason, kSilentServerText);
  EXPECT_EQ(set_default_audio_endpoint("output", "sink-b", opener(m), clock.watch).error(), kSilentServerText);
  EXPECT_EQ(build_audio_mixer(target).unavailable_reason, kSilentServerText);
  EXPECT_EQ(set_master_volume(target, 0.5f, std::nullopt).error(), kSilentServerText);
  EXPECT_EQ(set_app_session_mute(target, "mpv", true).error(), kSilentServerText);
  EXPECT_EQ(set_app_session_volume(target, "mpv", 0.5f).error(), kSilentServerText);
  EXPECT_EQ(m.connections, 1);
  EXPECT_TRUE(m.calls.empty());

  // Exactly at the end of the rest, which already allows a new connection.
  clock.at += 1ms;
  EXPECT_FALSE(list_audio_devices(opener(m), clock.watch).unavailable_reason);
  EXPECT_EQ(m.connections, 2);

  // A server that refuses at once costs no time: it is asked again on every command.
  m.open_failure = "O Core Audio não está disponível: Conexão recusada (0x00000006)";
  EXPECT_EQ(list_audio_devices(opener(m), clock.watch).unavailable_reason, *m.open_failure);
  EXPECT_EQ(list_audio_devices(opener(m), clock.watch).unavailable_reason, *m.open_failure);
  EXPECT_EQ(m.connections, 4);
}

TEST(AudioServerWatch, AChangeAndTheReadingAfterItShareOneCommandsTime) {
  HandClock clock;
  auto m = two_outputs();
  m.sessions = {session("s1", 10, "/usr/bin/mpv")};
  const MixerTarget target{"sink-a", opener(m), {}, &clock.watch};
  ASSERT_TRUE(set_master_volume(target, 0.5f, std::nullopt).ok());
  ASSERT_TRUE(set_app_session_mute(target, "mpv", true).ok());
  ASSERT_TRUE(set_default_audio_endpoint("output", "sink-b", opener(m), clock.watch).ok());
  const auto deadline = clock.at + kAudioCommandBudget;
  // Two connections each for the volume and mute changes and one for the default switch make five.
  // The clock stands still, so equal deadlines show that a second connection gets no fresh budget.
  EXPECT_EQ(m.deadlines, std::vector(5, deadline));  // two connections for each mixer change

  // A server that stops answering halfway: that command's own text, then the rest for all.
  m.silent_on_sessions = true;
  EXPECT_EQ(set_app_session_mute(target, "mpv", false).error(),
            "O Windows não permitiu enumerar as sessões de áudio: Tempo esgotado (0x00000008)");
  m.silent_on_sessions = false;
  EXPECT_EQ(build_audio_mixer(target).unavailable_reason, kSilentServerText);
  // Five from before plus the one that went silent. That change failed before its second reading,
  // and the mixer reading after it did not connect.
  EXPECT_EQ(m.connections, 6);
}

TEST(AudioMixer, ClampsVolumes) {
  EXPECT_EQ(clamp_volume(1.5f), 1.0f);
  EXPECT_EQ(clamp_volume(-0.1f), 0.0f);
  // NaN compares false with both bounds, so simple comparisons would let it through; it has to
  // become silence.
  EXPECT_EQ(clamp_volume(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  // As a double, 0.2f would print as 0.20000000298023224; the shorter float form is expected.
  EXPECT_EQ(core::json_f32(0.2f).dump(), "0.2");
}

}  // namespace
}  // namespace ondra::monitor
