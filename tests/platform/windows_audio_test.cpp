// Core Audio itself (Wine's in CI, which may have no device at all): every operation answers
// a reading or one of the texts the monitor shows, and never crashes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio.hpp"

namespace ondra::platform {
namespace {

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

class WindowsAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = audio_->open();
    ASSERT_TRUE(opened) << opened.error();
  }
  std::unique_ptr<AudioSystem> audio_ = open_machine_audio();
};

TEST_F(WindowsAudioTest, ListsTheActiveEndpointsOfEachDirectionWithTheirDefault) {
  for (auto direction : {AudioDirection::output, AudioDirection::input}) {
    auto set = audio_->endpoints(direction);
    if (!set) {
      EXPECT_TRUE(starts_with(set.error(), "Não foi possível ")) << set.error();
      continue;
    }
    for (const auto& endpoint : set->endpoints) EXPECT_FALSE(endpoint.id.empty());
    if (set->default_id) {
      EXPECT_TRUE(std::any_of(set->endpoints.begin(), set->endpoints.end(),
                              [&](const AudioEndpoint& endpoint) { return endpoint.id == *set->default_id; }));
    }
  }
}

TEST_F(WindowsAudioTest, TheDefaultOutputAnswersItsVolumeAndSessionsOrTheSystemsReason) {
  auto output = audio_->default_output();
  if (!output) {
    // No device: the system's own description with its code, for the monitor to put after its words.
    EXPECT_NE(output.error().find("(0x"), std::string::npos) << output.error();
    return;
  }
  auto found = audio_->find_output(output->id);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, output->id);
  const auto volume = audio_->endpoint_volume(output->id);
  if (volume.volume) {
    EXPECT_TRUE(*volume.volume >= 0.0f && *volume.volume <= 1.0f);
  }
  auto sessions = audio_->sessions(output->id);
  if (!sessions) {
    EXPECT_TRUE(starts_with(sessions.error(), "O Windows não permitiu ")) << sessions.error();
  }
}

// scripts/test-windows gives Wine a sound server of its own with two silent outputs.
TEST_F(WindowsAudioTest, TheSoundServersOutputsAreListedByTheirFriendlyNames) {
  if (!std::getenv("ONDRA_TEST_SOUND_SERVER")) GTEST_SKIP() << "no sound server for this run";
  auto outputs = audio_->endpoints(AudioDirection::output);
  ASSERT_TRUE(outputs) << outputs.error();
  std::vector<std::string> names;
  for (const auto& endpoint : outputs->endpoints) names.push_back(endpoint.name.value_or(""));
  EXPECT_THAT(names, ::testing::IsSupersetOf({"Saida_A", "Saida_B"}));
  ASSERT_TRUE(outputs->default_id);
  auto output = audio_->default_output();
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->id, *outputs->default_id);

  const auto& second = *std::find_if(outputs->endpoints.begin(), outputs->endpoints.end(),
                                     [](const AudioEndpoint& endpoint) { return endpoint.name == "Saida_B"; });
  auto found = audio_->find_output(second.id);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "Saida_B");
  const auto volume = audio_->endpoint_volume(second.id);
  ASSERT_TRUE(volume.volume);
  EXPECT_TRUE(*volume.volume >= 0.0f && *volume.volume <= 1.0f);
  EXPECT_TRUE(audio_->endpoints(AudioDirection::input));
}

TEST_F(WindowsAudioTest, AnUnknownEndpointIsNoneAndAnUnknownSessionIsRefused) {
  auto found = audio_->find_output("{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}");
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(*found);
  EXPECT_FALSE(audio_->set_session_mute("0", true));
  EXPECT_FALSE(audio_->set_session_volume("not a handle", 0.5f));
  EXPECT_FALSE(audio_->endpoint_volume("{0.0.0.00000000}.{none}").volume);
}

// Each operation joins COM on its own and leaves it: many in a row on one thread, and one on a
// thread that is already in the single-threaded apartment, all work.
TEST(WindowsAudio, EveryOperationOpensTheAudioSystemAnew) {
  for (int round = 0; round < 3; ++round) {
    auto audio = open_machine_audio();
    ASSERT_TRUE(audio->open());
  }
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    auto audio = open_machine_audio();
    auto opened = audio->open();
    EXPECT_TRUE(opened) << opened.error();
  }
  // Still in the apartment the test entered: the operation did not leave it for us.
  EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  ::CoUninitialize();
  ::CoUninitialize();
}

}  // namespace
}  // namespace ondra::platform
