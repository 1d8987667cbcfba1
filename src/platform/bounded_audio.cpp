/*
 * Forwards each audio call as a job to a detached thread and blocks the caller until the answer
 * arrives or the deadline passes. BoundedAudio queues the job in a shared Lane, whose serve loop
 * runs it against the wrapped system and stores the result where the caller is waiting. One mutex
 * and one condition variable serve both directions, so each side waits on its own predicate. The
 * first wait that times out silences the connection for good.
 */
#include "platform/bounded_audio.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ondra::platform {

namespace {

using Clock = std::chrono::steady_clock;

// What the caller and the connection's thread share. The thread holds it until it ends, so a
// call left running past the caller's wait finds everything it touches still there.
struct Lane {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  bool closing = false;
  std::unique_ptr<AudioSystem> system;

  // Runs the jobs in order; the system is destroyed on this thread too, since Core Audio
  // leaves its apartment on the thread that joined it.
  void serve() {
    // The lock guards the queue, the closing flag and the answers, while the system is used
    // outside it.
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return closing || !jobs.empty(); });
      // Closing ends the loop only once the queue is empty, so a job already accepted still runs.
      if (jobs.empty()) break;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      // Released while the job runs: the job takes this mutex to publish its answer, and a caller
      // whose deadline passes must regain it to return.
      lock.unlock();
      job();
      lock.lock();
    }
    lock.unlock();
    system.reset();
  }
};

class BoundedAudio final : public AudioSystem {
 public:
  BoundedAudio(std::unique_ptr<AudioSystem> inner, std::string silent_text)
      : lane_(std::make_shared<Lane>()), silent_text_(std::move(silent_text)) {
    lane_->system = std::move(inner);
    // The thread's own share of the lane keeps it alive after this object is gone; being detached,
    // a stuck call cannot hold up the destructor.
    std::thread([lane = lane_] { lane->serve(); }).detach();
  }

  ~BoundedAudio() override {
    std::lock_guard lock(lane_->mutex);
    lane_->closing = true;
    lane_->changed.notify_all();
  }

  void set_deadline(Clock::time_point deadline) override { deadline_ = deadline; }

  std::optional<std::string> unanswered() const override {
    if (silent_) return silent_text_;
    return std::nullopt;
  }

  core::Status open() override {
    return call<core::Status>([](AudioSystem& audio) { return audio.open(); });
  }
  core::Result<AudioEndpointSet> endpoints(AudioDirection direction) override {
    return call<core::Result<AudioEndpointSet>>([direction](AudioSystem& audio) { return audio.endpoints(direction); });
  }
  core::Status set_default_endpoint(AudioDirection direction, const std::string& id) override {
    // Copies the id into the job, because the caller's string may be gone if the call outlasts the
    // wait.
    return call<core::Status>([=](AudioSystem& audio) { return audio.set_default_endpoint(direction, id); });
  }
  core::Result<std::optional<MixerEndpoint>> find_output(const std::string& id) override {
    return call<core::Result<std::optional<MixerEndpoint>>>([=](AudioSystem& audio) { return audio.find_output(id); });
  }
  core::Result<MixerEndpoint> default_output() override {
    return call<core::Result<MixerEndpoint>>([](AudioSystem& audio) { return audio.default_output(); });
  }
  EndpointVolume endpoint_volume(const std::string& endpoint_id) override {
    // EndpointVolume cannot carry a failure, so the call is wrapped in a Result and a timeout
    // comes out as both values missing.
    auto read = call<core::Result<EndpointVolume>>(
        [=](AudioSystem& audio) -> core::Result<EndpointVolume> { return audio.endpoint_volume(endpoint_id); });
    return read ? *read : EndpointVolume{};
  }
  core::Status set_endpoint_volume(const std::string& endpoint_id, float volume) override {
    return call<core::Status>([=](AudioSystem& audio) { return audio.set_endpoint_volume(endpoint_id, volume); });
  }
  core::Status set_endpoint_mute(const std::string& endpoint_id, bool muted) override {
    return call<core::Status>([=](AudioSystem& audio) { return audio.set_endpoint_mute(endpoint_id, muted); });
  }
  core::Result<std::vector<AudioSessionInfo>> sessions(const std::string& endpoint_id) override {
    return call<core::Result<std::vector<AudioSessionInfo>>>(
        [=](AudioSystem& audio) { return audio.sessions(endpoint_id); });
  }
  core::Status set_session_volume(const std::string& handle, float volume) override {
    return call<core::Status>([=](AudioSystem& audio) { return audio.set_session_volume(handle, volume); });
  }
  core::Status set_session_mute(const std::string& handle, bool muted) override {
    return call<core::Status>([=](AudioSystem& audio) { return audio.set_session_mute(handle, muted); });
  }

 private:
  // Runs `work` on the connection's thread and waits for its answer until the deadline; a
  // connection that let a call run past it answers the silent text without asking again.
  template <class T>
  T call(std::function<T(AudioSystem&)> work) {
    if (silent_) return core::fail(silent_text_);
    // Shared with the job, so a late answer is written to live memory even after the caller has
    // left.
    auto answer = std::make_shared<std::optional<T>>();
    {
      std::lock_guard lock(lane_->mutex);
      // The job holds a plain pointer, since a shared one stored in the lane's own queue would
      // keep the lane alive; the serving thread's share covers it.
      lane_->jobs.push_back([lane = lane_.get(), answer, work = std::move(work)] {
        T result = work(*lane->system);
        std::lock_guard done(lane->mutex);
        *answer = std::move(result);
        lane->changed.notify_all();
      });
      lane_->changed.notify_all();
    }
    std::unique_lock lock(lane_->mutex);
    const auto answered = [&answer] { return answer->has_value(); };
    if (deadline_) {
      // The deadline is a fixed instant shared by successive calls: with 2 s left, an open taking
      // 1.5 s leaves 0.5 s for the next call.
      if (!lane_->changed.wait_until(lock, *deadline_, answered)) {
        silent_ = true;
        return core::fail(silent_text_);
      }
    } else {
      lane_->changed.wait(lock, answered);
    }
    return std::move(**answer);
  }

  std::shared_ptr<Lane> lane_;
  std::string silent_text_;
  std::optional<Clock::time_point> deadline_;
  bool silent_ = false;
};

}  // namespace

std::unique_ptr<AudioSystem> bounded_audio_system(std::unique_ptr<AudioSystem> inner, std::string silent_text) {
  return std::make_unique<BoundedAudio>(std::move(inner), std::move(silent_text));
}

}  // namespace ondra::platform
