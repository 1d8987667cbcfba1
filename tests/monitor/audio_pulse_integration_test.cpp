// The PulseAudio facility against a real daemon that this test starts for itself: a private
// runtime folder, two null sinks, no hardware, no configuration of the user's. The daemon
// and the test stream are ended by their own process ids.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "core/child_process.hpp"
#include "monitor/audio.hpp"

namespace ondra::monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A helper program of the test with every stream on /dev/null, ended by its own process id.
class Helper {
 public:
  Helper(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t streams;
    ::posix_spawn_file_actions_init(&streams);
    ::posix_spawn_file_actions_addopen(&streams, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&streams, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&streams, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, program.c_str(), &streams, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&streams);
  }
  ~Helper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  bool ended() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }

 private:
  pid_t pid_ = -1;
};

std::unique_ptr<Helper> start_helper(const std::string& program, std::vector<std::string> args) {
  auto helper = std::make_unique<Helper>(program, std::move(args));
  return helper->started() ? std::move(helper) : nullptr;
}

// The file name of the executable that runs for `program` (paplay is a link to another tool).
std::string executable_name_of(const std::string& program) {
  std::stringstream path_list(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string folder; std::getline(path_list, folder, ':');) {
    std::error_code error;
    const auto real = fs::canonical(fs::path(folder) / program, error);
    if (!error) return real.filename().string();
  }
  return program;
}

// The commands against the test's own daemon, with a time of the test's own for each: the
// daemon answers at once, but a loaded machine may keep it waiting longer than a command's
// usual budget.
AudioServerWatch& patient_watch() {
  static AudioServerWatch watch([] { return AudioServerWatch::Clock::now(); }, 60s);
  return watch;
}

AudioDeviceList devices() { return list_audio_devices(platform::open_machine_audio, patient_watch()); }

MixerTarget on(std::string device_id) {
  MixerTarget target;
  target.device_id = std::move(device_id);
  target.watch = &patient_watch();
  return target;
}

std::string pactl(const std::vector<std::string>& args) {
  auto out = core::run_hidden_with_deadline(core::hidden_command("pactl", args), 10s, 20ms, core::kListOutputCap);
  return out ? out->stdout_bytes : std::string();
}

// A sound server that takes every connection and never answers. The connections are taken
// from the socket's queue only when counted, and held open until the end.
class SilentServer {
 public:
  explicit SilentServer(const fs::path& path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listening_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 16) == 0;
  }
  ~SilentServer() {
    for (int fd : taken_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  bool listening() const { return listening_; }
  // Every connection made so far, the finished ones too.
  int connections() {
    for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) taken_.push_back(fd);
    return static_cast<int>(taken_.size());
  }

 private:
  int listener_ = -1;
  bool listening_ = false;
  std::vector<int> taken_;
};

class PulseDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ondra-pulse-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "native").string()).c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (dir_ / "runtime").c_str(), 1);
    ::setenv("PULSE_STATE_PATH", (dir_ / "state").c_str(), 1);
  }
  void TearDown() override {
    stream_.reset();
    daemon_.reset();
    ::unsetenv("PULSE_SERVER");
    fs::remove_all(dir_);
  }

  // Skips the test where the daemon cannot start here.
  bool start_daemon() {
    daemon_ = start_helper(
        "pulseaudio",
        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no", "--log-target=stderr",
         "-L", "module-native-protocol-unix socket=" + (dir_ / "native").string() + " auth-anonymous=1", "-L",
         "module-null-sink sink_name=ondra_a sink_properties=device.description=Saida_A", "-L",
         "module-null-sink sink_name=ondra_b sink_properties=device.description=Saida_B"});
    if (!daemon_) return false;
    for (int i = 0; i < 1200; ++i) {
      if (fs::exists(dir_ / "native") && devices().output.size() == 2) return true;
      if (daemon_->ended()) break;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  fs::path dir_;
  std::unique_ptr<Helper> daemon_;
  std::unique_ptr<Helper> stream_;
};

TEST_F(PulseDaemon, NoServerGivesTheUnavailableTexts) {
  const auto list = list_audio_devices();
  ASSERT_TRUE(list.unavailable_reason);
  EXPECT_TRUE(list.unavailable_reason->starts_with("O Core Audio não está disponível: ")) << *list.unavailable_reason;
  EXPECT_EQ(build_audio_mixer({}).unavailable_reason, list.unavailable_reason);
  EXPECT_EQ(set_default_audio_endpoint("output", "ondra_a").error(), *list.unavailable_reason);
}

TEST_F(PulseDaemon, ASilentServerGivesTheUnavailableTextAndIsNotAskedAgainAtOnce) {
  SilentServer server(dir_ / "silent");
  ASSERT_TRUE(server.listening());
  ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "silent").string()).c_str(), 1);
  AudioServerWatch watch;
  const auto list = list_audio_devices(platform::open_machine_audio, watch);
  ASSERT_TRUE(list.unavailable_reason);
  EXPECT_TRUE(list.unavailable_reason->starts_with("O Core Audio não está disponível: ")) << *list.unavailable_reason;
  EXPECT_EQ(server.connections(), 1);

  MixerTarget target;
  target.watch = &watch;
  EXPECT_EQ(list_audio_devices(platform::open_machine_audio, watch).unavailable_reason, list.unavailable_reason);
  EXPECT_EQ(build_audio_mixer(target).unavailable_reason, list.unavailable_reason);
  EXPECT_EQ(set_master_volume(target, 0.5f, std::nullopt).error(), *list.unavailable_reason);
  EXPECT_EQ(set_default_audio_endpoint("output", "ondra_a", platform::open_machine_audio, watch).error(),
            *list.unavailable_reason);
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(PulseDaemon, DevicesDefaultAndPerAppVolume) {
  if (!start_daemon()) GTEST_SKIP() << "the PulseAudio daemon could not start here (see pulseaudio's log)";
  auto list = devices();
  ASSERT_FALSE(list.unavailable_reason) << *list.unavailable_reason;
  ASSERT_EQ(list.output.size(), 2u);
  EXPECT_EQ(list.output[0].name, "Saida_A");
  EXPECT_EQ(list.output_default_id, "ondra_a");
  EXPECT_TRUE(list.input.empty());  // only the sinks' monitors, which are not microphones
  EXPECT_FALSE(list.input_default_id);

  auto switched = set_default_audio_endpoint("output", "ondra_b", platform::open_machine_audio, patient_watch());
  ASSERT_TRUE(switched.ok()) << switched.error();
  EXPECT_EQ(switched->output_default_id, "ondra_b");
  EXPECT_EQ(pactl({"get-default-sink"}), "ondra_b\n");

  stream_ =
      start_helper("paplay", {"--raw", "--device=ondra_a", "--property=application.name=Teste Ondra", "/dev/zero"});
  ASSERT_TRUE(stream_);
  AudioMixer mixer;
  for (int i = 0; i < 1200 && mixer.apps.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    mixer = build_audio_mixer(on("ondra_a"));
  }
  ASSERT_EQ(mixer.apps.size(), 1u) << (mixer.unavailable_reason ? *mixer.unavailable_reason : "no session");
  EXPECT_EQ(mixer.device_name, "Saida_A");
  EXPECT_EQ(mixer.apps[0].display_name, "Teste Ondra");
  // The stream's process, found through its properties, names the entry after its executable.
  EXPECT_EQ(mixer.apps[0].app_name, executable_name_of("paplay"));
  EXPECT_EQ(mixer.apps[0].process_ids.size(), 1u);

  const std::string app = mixer.apps[0].app_name;
  auto quieter = set_app_session_volume(on("ondra_a"), app, 0.3f);
  ASSERT_TRUE(quieter.ok()) << quieter.error();
  EXPECT_NEAR(quieter->apps[0].volume, 0.3f, 0.001f);
  auto muted = set_app_session_mute(on("ondra_a"), app, true);
  ASSERT_TRUE(muted.ok()) << muted.error();
  EXPECT_TRUE(muted->apps[0].muted);
  const std::string inputs = pactl({"list", "sink-inputs"});
  EXPECT_NE(inputs.find("Mute: yes"), std::string::npos) << inputs;
  EXPECT_NE(inputs.find(" 30% "), std::string::npos) << inputs;

  auto master = set_master_volume(on("ondra_b"), 0.5f, true);
  ASSERT_TRUE(master.ok()) << master.error();
  EXPECT_EQ(master->master_muted, true);
  EXPECT_NEAR(*master->master_volume, 0.5f, 0.001f);
  // A device that was never there: the default output, ondra_b since the switch, stands in.
  auto stood_in = set_master_volume(on("unplugged"), 0.5f, std::nullopt);
  ASSERT_TRUE(stood_in.ok()) << stood_in.error();
  EXPECT_EQ(stood_in->device_id, "ondra_b");
}

// The page still names a sink that has been removed since it read the list: the slider's
// change lands on the default output, and the answer names that output, as a read's does.
TEST_F(PulseDaemon, AChangeForARemovedSinkActsOnTheDefaultOutputAndNamesIt) {
  if (!start_daemon()) GTEST_SKIP() << "the PulseAudio daemon could not start here (see pulseaudio's log)";
  std::string module = pactl(
      {"load-module", "module-null-sink", "sink_name=ondra_gone", "sink_properties=device.description=Saida_Removida"});
  while (!module.empty() && std::isspace(static_cast<unsigned char>(module.back()))) module.pop_back();
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(list_audio_devices().output.size(), 3u);
  pactl({"unload-module", module});
  ASSERT_EQ(list_audio_devices().output.size(), 2u);
  pactl({"set-sink-volume", "ondra_a", "100%"});

  auto master = set_master_volume(on("ondra_gone"), 0.3f, std::nullopt);
  ASSERT_TRUE(master.ok()) << master.error();
  EXPECT_EQ(master->device_id, "ondra_a");
  ASSERT_TRUE(master->master_volume);
  EXPECT_NEAR(*master->master_volume, 0.3f, 0.01f);
  const std::string volume = pactl({"get-sink-volume", "ondra_a"});
  EXPECT_NE(volume.find(" 30% "), std::string::npos) << volume;
}

// A slider sets the loudest channel and the others follow in proportion; the volume read
// is the loudest channel's.
TEST_F(PulseDaemon, SettingAVolumeKeepsTheChannelBalance) {
  if (!start_daemon()) GTEST_SKIP() << "the PulseAudio daemon could not start here (see pulseaudio's log)";
  pactl({"set-sink-volume", "ondra_a", "50%", "100%"});
  auto read = build_audio_mixer(on("ondra_a"));
  ASSERT_TRUE(read.master_volume);
  EXPECT_NEAR(*read.master_volume, 1.0f, 0.001f);
  auto master = set_master_volume(on("ondra_a"), 0.8f, std::nullopt);
  ASSERT_TRUE(master.ok()) << master.error();
  EXPECT_NEAR(*master->master_volume, 0.8f, 0.001f);
  const std::string sink = pactl({"get-sink-volume", "ondra_a"});
  EXPECT_NE(sink.find("/  40% /"), std::string::npos) << sink;
  EXPECT_NE(sink.find("/  80% /"), std::string::npos) << sink;

  stream_ =
      start_helper("paplay", {"--raw", "--device=ondra_a", "--property=application.name=Teste Ondra", "/dev/zero"});
  ASSERT_TRUE(stream_);
  std::string index;
  for (int i = 0; i < 1200 && index.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    const std::string inputs = pactl({"list", "short", "sink-inputs"});
    index = inputs.substr(0, inputs.find_first_of("\t\n"));
  }
  ASSERT_FALSE(index.empty());
  pactl({"set-sink-input-volume", index, "25%", "50%"});
  auto apps = build_audio_mixer(on("ondra_a"));
  ASSERT_EQ(apps.apps.size(), 1u);
  EXPECT_NEAR(apps.apps[0].volume, 0.5f, 0.001f);
  auto louder = set_app_session_volume(on("ondra_a"), apps.apps[0].app_name, 1.0f);
  ASSERT_TRUE(louder.ok()) << louder.error();
  EXPECT_NEAR(louder->apps[0].volume, 1.0f, 0.001f);
  const std::string input = pactl({"list", "sink-inputs"});
  EXPECT_NE(input.find("/  50% /"), std::string::npos) << input;
  EXPECT_NE(input.find("/ 100% /"), std::string::npos) << input;
}

}  // namespace
}  // namespace ondra::monitor
