#include "platform/bounded_audio.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ondra::platform {
namespace {

using namespace std::chrono_literals;

// An audio system that answers at once, except that its endpoint listing waits until the test
// lets it go; it notes on which thread each call ran and when it was destroyed. Every note is
// made under the gate's lock and announced, so the test waits for the note itself.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::atomic<int> calls = 0;
  std::atomic<bool> destroyed = false;
  std::thread::id caller;

  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  void note(const std::function<void()>& change) {
    std::lock_guard lock(mutex);
    change();
    changed.notify_all();
  }
  // Waits until `done` holds; the guard only keeps a failure from hanging.
  template <class F>
  bool wait_until(F done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, done);
  }
};

class StallingAudio final : public AudioSystem {
 public:
  explicit StallingAudio(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ~StallingAudio() override {
    gate_->note([this] { gate_->destroyed = true; });
  }

  core::Status open() override {
    gate_->note([this] { gate_->caller = std::this_thread::get_id(); });
    return count();
  }
  core::Result<AudioEndpointSet> endpoints(AudioDirection) override {
    (void)count();
    std::unique_lock lock(gate_->mutex);
    gate_->changed.wait(lock, [this] { return gate_->open; });
    return AudioEndpointSet{{{"a", "Alto-falantes"}}, "a"};
  }
  core::Status set_default_endpoint(AudioDirection, const std::string&) override { return count(); }
  core::Result<std::optional<MixerEndpoint>> find_output(const std::string&) override {
    return std::optional<MixerEndpoint>{};
  }
  core::Result<MixerEndpoint> default_output() override { return MixerEndpoint{"a", "Alto-falantes"}; }
  EndpointVolume endpoint_volume(const std::string&) override { return {0.5f, false}; }
  core::Status set_endpoint_volume(const std::string&, float) override { return count(); }
  core::Status set_endpoint_mute(const std::string&, bool) override { return count(); }
  core::Result<std::vector<AudioSessionInfo>> sessions(const std::string&) override {
    return std::vector<AudioSessionInfo>{};
  }
  core::Status set_session_volume(const std::string&, float) override { return count(); }
  core::Status set_session_mute(const std::string&, bool) override { return count(); }

 private:
  core::Status count() {
    gate_->note([this] { ++gate_->calls; });
    return core::ok_status();
  }
  std::shared_ptr<Gate> gate_;
};

TEST(BoundedAudio, AnswersThroughItsOwnThreadWhileCallsKeepTheDeadline) {
  auto gate = std::make_shared<Gate>();
  gate->open = true;
  auto audio = bounded_audio_system(std::make_unique<StallingAudio>(gate), "mudo");
  audio->set_deadline(std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(audio->open().ok());
  auto listed = audio->endpoints(AudioDirection::output);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->default_id, "a");
  EXPECT_EQ(audio->endpoint_volume("a").volume, 0.5f);
  EXPECT_NE(gate->caller, std::this_thread::get_id());
  EXPECT_EQ(audio->unanswered(), std::nullopt);
  audio.reset();
  EXPECT_TRUE(gate->wait_until([&] { return gate->destroyed.load(); }));
}

TEST(BoundedAudio, ACallPastTheDeadlineSilencesTheConnectionAndIsLeftToFinish) {
  auto gate = std::make_shared<Gate>();
  auto audio = bounded_audio_system(std::make_unique<StallingAudio>(gate), "O sistema de áudio não respondeu");
  // The opening answers at once, within a deadline no busy machine misses; only the stalled
  // listing after it is given the short one.
  audio->set_deadline(std::chrono::steady_clock::now() + 60s);
  ASSERT_TRUE(audio->open().ok());
  audio->set_deadline(std::chrono::steady_clock::now() + 100ms);
  auto listed = audio->endpoints(AudioDirection::output);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "O sistema de áudio não respondeu");
  EXPECT_EQ(audio->unanswered(), "O sistema de áudio não respondeu");
  ASSERT_TRUE(gate->wait_until([&] { return gate->calls == 2; }));  // the listing stalls in the system

  // Later calls answer at once without reaching the system. One that did would wait behind the
  // stalled listing, so it is counted only once the listing returns: the connection's thread
  // runs its calls in order and destroys the system after the last one.
  EXPECT_FALSE(audio->set_endpoint_mute("a", true).ok());
  audio.reset();
  EXPECT_FALSE(gate->destroyed);  // the stalled call still runs
  gate->release();
  ASSERT_TRUE(gate->wait_until([&] { return gate->destroyed.load(); }));
  EXPECT_EQ(gate->calls, 2);  // the opening and the stalled listing
}

}  // namespace
}  // namespace ondra::platform
