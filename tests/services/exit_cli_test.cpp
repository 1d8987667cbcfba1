// The headless host's end while its children run: quitting in the middle of an upgrade leaves
// winget and the installer it runs to finish on their own, and a host killed outright leaves
// no reading tool behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "fake_tools.hpp"

namespace ondra::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeTools;
using testing::request;

// Waits for `done` to hold, looking every 20 ms, within the test's own generous bound.
template <class Condition>
bool within(std::chrono::seconds bound, Condition done) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Alive and not yet a zombie, by /proc.
bool still_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

pid_t read_pid(const fs::path& file) {
  std::ifstream in(file);
  long pid = 0;
  return in >> pid && pid > 0 ? static_cast<pid_t>(pid) : -1;
}

// The host with its input and output on pipes, as the page's bridge drives it.
std::unique_ptr<core::InteractiveChild> start_host() {
  auto host = core::InteractiveChild::start(core::hidden_command(ONDRA_CLI_PATH));
  EXPECT_TRUE(host.ok()) << (host.ok() ? "" : host.error());
  return host.ok() ? std::move(*host) : nullptr;
}

void send(core::InteractiveChild& host, const core::Json& line) { ASSERT_TRUE(host.write(line.dump() + "\n").ok()); }

// The host's answer to the request `id`, read from its output within the test's own bound; null
// when none came.
core::Json answer_to(core::InteractiveChild& host, int id) {
  std::string output;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
      const core::Json line = core::Json::parse(output.substr(start, end - start), nullptr, false);
      if (line.is_object() && line.value("id", -1) == id) return line;
    }
    if (host.read(output, 100ms) == core::InteractiveChild::ReadOutcome::ended) break;
  }
  return nullptr;
}

TEST(ExitCli, QuittingDuringAnUpgradeLetsWingetAndItsInstallerFinish) {
  FakeTools tools;
  const fs::path written = tools.root() / "installed";
  fs::create_directories(written);
  // An installer that writes ten files a second apart and says so on the output it shares
  // with winget, which is read by nobody once the host has gone.
  const std::string installer =
      tools.write("installer.sh", "#!/bin/sh\nfor n in 1 2 3 4 5 6 7 8 9 10; do\n  : > '" + written.string() +
                                      "'/$n\n  echo \"arquivo $n gravado\"\n  sleep 1\ndone\n");
  fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add);
  tools.set("FAKE_WINGET_INSTALLER", installer);
  const fs::path winget_done = tools.root() / "winget-done";
  tools.set("FAKE_WINGET_DONE", winget_done.string());

  auto host = start_host();
  ASSERT_TRUE(host);
  send(*host, request(1, "upgrade_winget_package", {{"id", "Mozilla.Firefox.pt-BR"}}));
  ASSERT_TRUE(within(60s, [&] { return fs::exists(written / "1"); }));
  // A page loaded only now learns from the host that the upgrade is on.
  send(*host, request(2, "is_upgrade_running"));
  EXPECT_EQ(answer_to(*host, 2).dump(), R"({"id":2,"ok":true,"value":true})");
  send(*host, request(3, "exit_app"));
  ASSERT_TRUE(host->wait_for_exit(60s));

  EXPECT_TRUE(within(120s, [&] { return fs::exists(written / "10"); }));
  for (int n = 1; n <= 10; ++n) EXPECT_TRUE(fs::exists(written / std::to_string(n))) << n;
  // winget itself went on to its end, printing into a pipe that nobody reads any more.
  EXPECT_TRUE(within(60s, [&] { return fs::exists(winget_done); }));
}

TEST(ExitCli, AKilledHostLeavesNoReadingToolBehind) {
  FakeTools tools;
  const fs::path pid_file = tools.root() / "winget-pid";
  tools.set("FAKE_WINGET_HANG", "1");
  tools.set("FAKE_TOOL_PID", pid_file.string());

  auto host = start_host();
  ASSERT_TRUE(host);
  send(*host, request(1, "list_pending_updates", {{"forceRefresh", true}}));
  ASSERT_TRUE(within(60s, [&] { return read_pid(pid_file) > 0; }));
  const pid_t tool = read_pid(pid_file);
  ASSERT_TRUE(still_running(tool));

  host->terminate();  // SIGKILL: the host runs nothing of its own at its end
  ASSERT_TRUE(host->wait_for_exit(60s));
  const bool gone = within(60s, [&] { return !still_running(tool); });
  if (!gone) ::kill(tool, SIGKILL);  // the tool the host left behind, by its own id
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace ondra::services
