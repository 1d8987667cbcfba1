// This machine's audio through the PulseAudio client library, which PipeWire's pulse server
// also speaks: sinks are the output endpoints, sources (without the sinks' monitors) the
// input endpoints, and the sink inputs the sessions, each with its process from its
// properties. One connection per operation, never a daemon started for it, and every wait
// bounded by the operation's deadline, so a hung server costs one answer its text, never the
// event loop for ever.

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "core/system_errors.hpp"
#include "core/text.hpp"
#include "platform/audio.hpp"
#include "platform/linux/lazy_library.hpp"

namespace ondra::platform {

namespace {

// clang-format off
#define PULSE_CALLS(X) \
  X(pa_context_connect) \
  X(pa_context_disconnect) \
  X(pa_context_errno) \
  X(pa_context_get_server_info) \
  X(pa_context_get_sink_info_list) \
  X(pa_context_get_sink_input_info) \
  X(pa_context_get_sink_input_info_list) \
  X(pa_context_get_source_info_list) \
  X(pa_context_get_state) \
  X(pa_context_new) \
  X(pa_context_set_default_sink) \
  X(pa_context_set_default_source) \
  X(pa_context_set_sink_input_mute) \
  X(pa_context_set_sink_input_volume) \
  X(pa_context_set_sink_mute_by_index) \
  X(pa_context_set_sink_volume_by_index) \
  X(pa_context_unref) \
  X(pa_cvolume_max) \
  X(pa_cvolume_scale) \
  X(pa_cvolume_set) \
  X(pa_cvolume_valid) \
  X(pa_mainloop_dispatch) \
  X(pa_mainloop_free) \
  X(pa_mainloop_get_api) \
  X(pa_mainloop_new) \
  X(pa_mainloop_poll) \
  X(pa_mainloop_prepare) \
  X(pa_operation_cancel) \
  X(pa_operation_get_state) \
  X(pa_operation_unref) \
  X(pa_proplist_gets)
// clang-format on

struct PulseCalls {
  // The one list expands here into the members and in pulse_library into their bindings, so a
  // libpulse function must be in PULSE_CALLS before pulse() can reach it.
  PULSE_CALLS(ONDRA_LIBRARY_CALL)
};

// libpulse is opened by the first connection: a start that never touches the sound server
// does not load it and the codecs, X11 and D-Bus libraries it brings.
LazyLibrary<PulseCalls>& pulse_library() {
  static LazyLibrary<PulseCalls> library(
      "libpulse.so.0", [](LibrarySymbols& symbols, PulseCalls& calls) { PULSE_CALLS(ONDRA_BIND_CALL) });
  return library;
}

// Only reached through a connection that open() made, that is once the library is there.
const PulseCalls& pulse() { return *pulse_library().get(); }

using Clock = std::chrono::steady_clock;
// Each wait's own bound for a connection given no deadline.
constexpr auto kWaitBound = std::chrono::milliseconds(3000);
constexpr std::string_view kUnavailablePrefix = "O Core Audio não está disponível: ";

// The sound server's failures in the program's words, with the server's code after them
// ("Conexão recusada (0x00000006)"); pa_strerror answers English.
std::optional<core::SystemFailure> pulse_failure(int error) {
  using F = core::SystemFailure;
  // Several server codes share one failure, such as a bad authentication key and a refused access.
  // A code without a match gives none, and pulse_error_text still passes the number on.
  switch (error) {
    case PA_ERR_ACCESS:
      return F::access_denied;
    case PA_ERR_INVALID:
      return F::invalid_argument;
    case PA_ERR_EXIST:
      return F::already_exists;
    case PA_ERR_NOENTITY:
      return F::device_not_found;
    case PA_ERR_CONNECTIONREFUSED:
      return F::connection_refused;
    case PA_ERR_PROTOCOL:
      return F::protocol_error;
    case PA_ERR_TIMEOUT:
      return F::timed_out;
    case PA_ERR_AUTHKEY:
      return F::access_denied;
    case PA_ERR_INTERNAL:
      return F::internal_error;
    case PA_ERR_CONNECTIONTERMINATED:
      return F::connection_closed;
    case PA_ERR_KILLED:
      return F::connection_closed;
    case PA_ERR_INVALIDSERVER:
      return F::host_not_found;
    case PA_ERR_BADSTATE:
      return F::bad_state;
    case PA_ERR_NODATA:
      return F::no_data;
    case PA_ERR_VERSION:
      return F::not_supported;
    case PA_ERR_NOTSUPPORTED:
      return F::not_supported;
    case PA_ERR_NOTIMPLEMENTED:
      return F::not_supported;
    case PA_ERR_IO:
      return F::io_error;
    case PA_ERR_BUSY:
      return F::busy;
    default:
      return std::nullopt;
  }
}

std::string pulse_error_text(int error) {
  return core::coded_error_text(pulse_failure(error), static_cast<std::uint32_t>(error), "Erro do servidor de som");
}

// A missing list, an absent key and an empty value all read as none, so callers need only one
// check. The text is copied because the value belongs to the property list.
std::optional<std::string> property(pa_proplist* properties, const char* key) {
  const char* value = properties ? pulse().pa_proplist_gets(properties, key) : nullptr;
  if (!value || !*value) return std::nullopt;
  return core::utf8_lossy(value);
}

std::optional<std::string> executable_of(std::uint32_t pid) {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink writes no terminating zero, so the string is built from the returned length. A
  // process that is gone or whose link may not be read gives none.
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

// A volume with several channels reads as its loudest channel, as a single slider shows it.
float scalar_of(const pa_cvolume& volume) {
  // PA_VOLUME_NORM is 65536 and stands for 100 %: a loudest channel of 32768 gives 0.5, and an
  // amplified one above the norm gives more than 1.
  return static_cast<float>(pulse().pa_cvolume_max(&volume)) / static_cast<float>(PA_VOLUME_NORM);
}

// The channels scaled so that the loudest reaches `scalar`: the balance between them is kept
// (left 50 %, right 100 % set to 80 % gives 40 % and 80 %). From silence on every channel
// there is no balance to keep, and all channels take the value.
pa_cvolume volume_like(const pa_cvolume& current, float scalar) {
  // For 0.8 the target is 52429. With channels at 32768 and 65536, scaling brings the louder one
  // to 52429 and the other to about 26214, half of it as before.
  const auto target = static_cast<pa_volume_t>(std::lround(static_cast<double>(scalar) * PA_VOLUME_NORM));
  pa_cvolume volume = current;
  // A volume that libpulse does not accept, for example one with no channels, cannot be scaled, so
  // a plain stereo volume at the target takes its place.
  if (!pulse().pa_cvolume_valid(&volume)) {
    pulse().pa_cvolume_set(&volume, 2, target);
    return volume;
  }
  pulse().pa_cvolume_scale(&volume, target);
  return volume;
}

// A copy of what the later calls need from a pa_sink_info, which is only valid during its
// callback. The name serves as the endpoint's id, while volume and mute are written by index.
// list_sinks fills the fields by position, so their order matters there.
struct SinkReading {
  std::uint32_t index = 0;
  std::string name;
  std::optional<std::string> description;
  pa_cvolume volume{};
  bool muted = false;
};

// Turns libpulse's asynchronous requests into blocking calls: a method starts an operation, and
// wait iterates this object's own loop until the callback has filled a local or success_.
// Callbacks run only inside that iteration, on the calling thread, so the members need no lock.
// Except for set_deadline and unanswered, the public methods need a successful open first.
class PulseAudio final : public AudioSystem {
 public:
  PulseAudio() = default;
  ~PulseAudio() override {
    // The context works through the loop's API, so it is disconnected and released before the loop
    // is freed. Both pointers are null when the library did not load, and then pulse() is not
    // touched.
    if (context_) {
      pulse().pa_context_disconnect(context_);
      pulse().pa_context_unref(context_);
    }
    if (loop_) pulse().pa_mainloop_free(loop_);
  }

  void set_deadline(Clock::time_point deadline) override { deadline_ = deadline; }

  // Lets a caller tell a silent server from an ordinary empty answer, since endpoint_volume, for
  // one, returns no error text. Once a wait has run out of time, this keeps answering for the life
  // of the object.
  std::optional<std::string> unanswered() const override {
    if (!ran_out_of_time_) return std::nullopt;
    return std::string(kUnavailablePrefix) + pulse_error_text(PA_ERR_TIMEOUT);
  }

  core::Status open() override {
    constexpr std::string_view prefix = kUnavailablePrefix;
    // Without the client library no server can be reached: the same answer as without a
    // server, with the code that says this client cannot.
    if (!pulse_library().get()) return core::fail(std::string(prefix) + pulse_error_text(PA_ERR_NOTSUPPORTED));
    // The loop and the context go straight into the members, so each early return below leaves
    // them to the destructor.
    loop_ = pulse().pa_mainloop_new();
    if (!loop_) return core::fail(std::string(prefix) + pulse_error_text(PA_ERR_INTERNAL));
    context_ = pulse().pa_context_new(pulse().pa_mainloop_get_api(loop_), "Ondra");
    if (!context_) return core::fail(std::string(prefix) + pulse_error_text(PA_ERR_INTERNAL));
    // A negative result is only an immediate failure. Otherwise the connection is still being set
    // up, and its outcome shows in the context's state while the loop runs.
    if (pulse().pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return core::fail(std::string(prefix) + pulse_error_text(pulse().pa_context_errno(context_)));
    // Failed and terminated states end the wait too; otherwise a refused connection would hold the
    // caller until the deadline. The state is therefore checked again afterwards to tell success
    // from failure.
    const bool ready = run_until([this] {
      const auto state = pulse().pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!ready) return core::fail(std::string(prefix) + pulse_error_text(PA_ERR_TIMEOUT));
    if (pulse().pa_context_get_state(context_) != PA_CONTEXT_READY)
      return core::fail(std::string(prefix) + pulse_error_text(pulse().pa_context_errno(context_)));
    return core::ok_status();
  }

  core::Result<AudioEndpointSet> endpoints(AudioDirection direction) override {
    constexpr std::string_view prefix = "Não foi possível enumerar os dispositivos de áudio: ";
    AudioEndpointSet set;
    // The defaults come from a separate request, made before the listing, so a device can
    // disappear between the two answers. The check at the end covers that.
    auto defaults = server_defaults();
    if (!defaults) return core::fail(std::string(prefix) + defaults.error());
    if (direction == AudioDirection::output) {
      auto sinks = list_sinks();
      if (!sinks) return core::fail(std::string(prefix) + sinks.error());
      for (const auto& sink : *sinks) set.endpoints.push_back({sink.name, sink.description});
      set.default_id = defaults->first;
    } else {
      std::vector<AudioEndpoint> sources;
      auto listed = wait(pulse().pa_context_get_source_info_list(
          context_,
          [](pa_context*, const pa_source_info* info, int eol, void* user) {
            // The list callback runs once per source and a last time with a nonzero eol and no
            // record: positive at the end, negative on an error. Sources that monitor a sink carry
            // that sink's index and are left out.
            if (eol != 0 || !info || info->monitor_of_sink != PA_INVALID_INDEX) return;
            static_cast<std::vector<AudioEndpoint>*>(user)->push_back(
                {info->name, info->description && *info->description ? std::optional<std::string>(info->description)
                                                                     : std::nullopt});
          },
          &sources));
      if (!listed) return core::fail(std::string(prefix) + listed.error());
      set.endpoints = std::move(sources);
      set.default_id = defaults->second;
    }
    // A default that is not among the active endpoints (a monitor, a removed sink) is none.
    if (set.default_id && std::none_of(set.endpoints.begin(), set.endpoints.end(),
                                       [&](const AudioEndpoint& e) { return e.id == *set.default_id; }))
      set.default_id.reset();
    return set;
  }

  core::Status set_default_endpoint(AudioDirection direction, const std::string& id) override {
    // The endpoint id is the sink's or source's own name, which these two calls take directly, so
    // no listing is needed to find an index first.
    auto done = wait_success(direction == AudioDirection::output
                                 ? pulse().pa_context_set_default_sink(context_, id.c_str(), on_success, &success_)
                                 : pulse().pa_context_set_default_source(context_, id.c_str(), on_success, &success_));
    if (!done) return core::fail("O Windows não permitiu alterar o dispositivo padrão: " + done.error());
    return core::ok_status();
  }

  // An error means the sinks could not be listed; an empty optional inside a successful result
  // means the listing worked but holds no sink of that name.
  core::Result<std::optional<MixerEndpoint>> find_output(const std::string& id) override {
    auto sinks = list_sinks();
    if (!sinks) return core::fail(sinks.error());
    for (const auto& sink : *sinks)
      if (sink.name == id) return std::optional<MixerEndpoint>(MixerEndpoint{sink.name, sink.description});
    return std::optional<MixerEndpoint>();
  }

  core::Result<MixerEndpoint> default_output() override {
    auto defaults = server_defaults();
    if (!defaults) return core::fail(defaults.error());
    if (!defaults->first) return core::fail(pulse_error_text(PA_ERR_NOENTITY));
    // The server gives only the default's name, so its description takes a second request. No
    // default name, or a name no longer listed, is answered as a missing device.
    auto found = find_output(*defaults->first);
    if (!found) return core::fail(found.error());
    if (!*found) return core::fail(pulse_error_text(PA_ERR_NOENTITY));
    return std::move(**found);
  }

  EndpointVolume endpoint_volume(const std::string& endpoint_id) override {
    auto sink = sink_named(endpoint_id);
    // An unknown sink and a failed listing both give the default-constructed reading; unanswered
    // tells whether a deadline was the cause.
    if (!sink) return {};
    return {scalar_of(sink->volume), sink->muted};
  }

  core::Status set_endpoint_volume(const std::string& endpoint_id, float volume) override {
    // The sink is read first for two reasons: the write needs its index, and volume_like needs the
    // current channels to keep their balance. Without a set deadline each of the two requests has
    // its own 3 seconds, so the call may take about 6.
    auto sink = sink_named(endpoint_id);
    if (!sink) return core::fail(pulse_error_text(PA_ERR_NOENTITY));
    const pa_cvolume target = volume_like(sink->volume, volume);
    return status_of(wait_success(
        pulse().pa_context_set_sink_volume_by_index(context_, sink->index, &target, on_success, &success_)));
  }

  core::Status set_endpoint_mute(const std::string& endpoint_id, bool muted) override {
    auto sink = sink_named(endpoint_id);
    if (!sink) return core::fail(pulse_error_text(PA_ERR_NOENTITY));
    return status_of(wait_success(
        pulse().pa_context_set_sink_mute_by_index(context_, sink->index, muted ? 1 : 0, on_success, &success_)));
  }

  core::Result<std::vector<AudioSessionInfo>> sessions(const std::string& endpoint_id) override {
    auto sink = sink_named(endpoint_id);
    if (!sink)
      return core::fail("O Windows não permitiu ler as sessões de áudio: " + pulse_error_text(PA_ERR_NOENTITY));
    // The callback is a plain function pointer and cannot capture, so the wanted sink and the
    // result travel together through the user pointer.
    struct Gather {
      std::uint32_t sink = 0;
      std::vector<AudioSessionInfo> sessions;
    } gather{sink->index, {}};
    // The server lists the sink inputs of all sinks in one answer, so the callback keeps those
    // whose sink index matches.
    auto listed = wait(pulse().pa_context_get_sink_input_info_list(
        context_,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
          auto& g = *static_cast<Gather*>(user);
          if (eol != 0 || !info || info->sink != g.sink) return;
          g.sessions.push_back(session_of(*info));
        },
        &gather));
    if (!listed) return core::fail("O Windows não permitiu enumerar as sessões de áudio: " + listed.error());
    return std::move(gather.sessions);
  }

  core::Status set_session_volume(const std::string& handle, float volume) override {
    auto index = session_index(handle);
    // A malformed handle stops here without a request to the server. A volume in current also
    // proves that index holds a value, so it can be dereferenced below.
    auto current = index ? session_volume(*index) : std::nullopt;
    if (!current) return core::fail(pulse_error_text(PA_ERR_NOENTITY));
    const pa_cvolume target = volume_like(*current, volume);
    return status_of(
        wait_success(pulse().pa_context_set_sink_input_volume(context_, *index, &target, on_success, &success_)));
  }

  core::Status set_session_mute(const std::string& handle, bool muted) override {
    // Muting leaves the channel volumes alone, so unlike set_session_volume this needs no reading
    // first.
    auto index = session_index(handle);
    if (!index) return core::fail(pulse_error_text(PA_ERR_NOENTITY));
    return status_of(
        wait_success(pulse().pa_context_set_sink_input_mute(context_, *index, muted ? 1 : 0, on_success, &success_)));
  }

 private:
  static AudioSessionInfo session_of(const pa_sink_input_info& info) {
    AudioSessionInfo session;
    // The handle is the sink input's index in decimal, which session_index turns back into a
    // number for the setters.
    session.handle = std::to_string(info.index);
    // Process id 0 stands for unknown: it stays when the client set no such property, and text
    // that is not a number parses to it as well. No executable is looked up then.
    if (auto pid = property(info.proplist, PA_PROP_APPLICATION_PROCESS_ID))
      session.process_id = static_cast<std::uint32_t>(std::strtoul(pid->c_str(), nullptr, 10));
    session.display_name = property(info.proplist, PA_PROP_APPLICATION_NAME);
    if (session.process_id != 0) session.image_path = executable_of(session.process_id);
    // An absent role compares unequal to the text, so only streams marked as event sounds count as
    // system sounds.
    session.is_system_sounds = property(info.proplist, PA_PROP_MEDIA_ROLE) == "event";
    // A stream without a volume of its own is shown at full volume.
    session.volume = info.has_volume ? scalar_of(info.volume) : 1.0f;
    session.muted = info.mute != 0;
    return session;
  }

  static std::optional<std::uint32_t> session_index(const std::string& handle) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(handle.c_str(), &end, 10);
    // Text after the digits makes the handle invalid: "42" gives 42, "42x" none. Empty text needs
    // its own check, because strtoul stops at its terminating zero as if all had been read.
    if (handle.empty() || *end != '\0') return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }

  static void on_success(pa_context*, int success, void* user) { *static_cast<int*>(user) = success; }

  static core::Status status_of(const core::Status& status) { return status; }

  // Iterates the loop until `done` or the deadline; a deadline reached is remembered, since
  // the server took the connection and did not answer.
  bool run_until(const std::function<bool()>& done) {
    // A set deadline is one point in time shared by all waits of the object, so later requests get
    // only what earlier ones left. Without one, each wait starts a new 3-second bound.
    const auto deadline = deadline_ ? *deadline_ : Clock::now() + kWaitBound;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      // libpulse takes a negative timeout as waiting without limit, so the loop must stop before
      // the remaining time reaches the prepare call at zero or below.
      if (left.count() <= 0) {
        ran_out_of_time_ = true;
        return false;
      }
      // The remaining time is in microseconds, as prepare expects: the full 3 seconds are
      // 3,000,000. A failing loop call also ends the wait, but does not mark the server as silent.
      if (pulse().pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 ||
          pulse().pa_mainloop_poll(loop_) < 0 || pulse().pa_mainloop_dispatch(loop_) < 0)
        return false;
    }
    return true;
  }

  // Takes over the caller's reference to the operation and releases it on every path. A null
  // operation means the request could not even be started, and the context holds the reason.
  core::Status wait(pa_operation* operation) {
    if (!operation) return core::fail(pulse_error_text(pulse().pa_context_errno(context_)));
    const bool finished =
        run_until([operation] { return pulse().pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    // Read before the cancel and the release below, which change or end the operation. An
    // operation can also stop running because it was cancelled, as when the connection breaks, so
    // only the done state counts.
    const bool done = pulse().pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // The callback points at a local of the calling method or at success_. Cancelling keeps it
    // from running in a later iteration, when that local no longer exists.
    if (!finished) pulse().pa_operation_cancel(operation);
    pulse().pa_operation_unref(operation);
    if (!finished) return core::fail(pulse_error_text(PA_ERR_TIMEOUT));
    if (!done) return core::fail(pulse_error_text(pulse().pa_context_errno(context_)));
    return core::ok_status();
  }

  core::Status wait_success(pa_operation* operation) {
    // The operation already exists when this runs, but its callback can only fire inside wait, so
    // the reset cannot wipe out its answer. It keeps an earlier success from counting for this
    // request.
    success_ = 0;
    if (auto waited = wait(operation); !waited) return waited;
    // The request was answered but the server turned it down; the context's last error says why.
    if (!success_) return core::fail(pulse_error_text(pulse().pa_context_errno(context_)));
    return core::ok_status();
  }

  // The default sink's and source's names.
  core::Result<std::pair<std::optional<std::string>, std::optional<std::string>>> server_defaults() {
    std::pair<std::optional<std::string>, std::optional<std::string>> names;
    auto done = wait(pulse().pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* user) {
          // Both names are copied here because the server's record is only valid during the
          // callback. A missing or empty name stays none.
          auto& n = *static_cast<decltype(names)*>(user);
          if (!info) return;
          if (info->default_sink_name && *info->default_sink_name) n.first = info->default_sink_name;
          if (info->default_source_name && *info->default_source_name) n.second = info->default_source_name;
        },
        &names));
    if (!done) return core::fail(done.error());
    return names;
  }

  core::Result<std::vector<SinkReading>> list_sinks() {
    std::vector<SinkReading> sinks;
    auto done = wait(pulse().pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
          if (eol != 0 || !info) return;
          static_cast<std::vector<SinkReading>*>(user)->push_back(
              {info->index, info->name,
               info->description && *info->description ? std::optional<std::string>(info->description) : std::nullopt,
               info->volume, info->mute != 0});
        },
        &sinks));
    // Sinks gathered before a failure are dropped, so callers get the complete list or an error.
    if (!done) return core::fail(done.error());
    return sinks;
  }

  // Lists the sinks anew on each call, so the index and volume are current. A failed listing gives
  // none just as an unknown name does, and the setters then report a missing device.
  std::optional<SinkReading> sink_named(const std::string& name) {
    auto sinks = list_sinks();
    if (!sinks) return std::nullopt;
    for (auto& sink : *sinks)
      if (sink.name == name) return sink;
    return std::nullopt;
  }

  std::optional<pa_cvolume> session_volume(std::uint32_t index) {
    std::optional<pa_cvolume> volume;
    auto done = wait(pulse().pa_context_get_sink_input_info(
        context_, index,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
          // For an index the server no longer knows, the callback gets a negative eol and no
          // record. The optional then stays empty even if the wait itself succeeds.
          if (eol == 0 && info) *static_cast<std::optional<pa_cvolume>*>(user) = info->volume;
        },
        &volume));
    if (!done) return std::nullopt;
    return volume;
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // The server's answer to the latest change, written by on_success. One field is enough because
  // wait_success finishes with each request before the next begins.
  int success_ = 0;
  std::optional<Clock::time_point> deadline_;
  bool ran_out_of_time_ = false;
};

}  // namespace

// The object comes back unconnected: the caller must call open before using it. A deadline set
// before open bounds the connection as well.
std::unique_ptr<AudioSystem> open_machine_audio() { return std::make_unique<PulseAudio>(); }

}  // namespace ondra::platform
