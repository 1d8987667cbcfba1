#include "core/absent_tools.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ondra::core {
namespace {

using namespace std::chrono_literals;

TEST(AbsentTools, AreRememberedForTheirSpanOnTheSameSearchPath) {
  AbsentTools absent;
  const Instant at = monotonic_now();
  absent.remember("reg.exe", "/usr/bin:/bin", at);
  const struct {
    const char* program;
    const char* search_path;
    Instant now;
    bool known;
  } cases[] = {
      {"reg.exe", "/usr/bin:/bin", at + 59s, true},
      {"reg.exe", "/usr/bin:/bin", at - 1s, true},  // a clock that went back does not age it
      {"reg.exe", "/usr/bin:/bin", at + 60s, false},
      {"reg.exe", "/opt/tools:/usr/bin:/bin", at + 1s, false},
      {"wevtutil.exe", "/usr/bin:/bin", at + 1s, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(absent.known_absent(c.program, c.search_path, c.now), c.known) << c.program << " " << c.search_path;
  absent.forget();
  EXPECT_FALSE(absent.known_absent("reg.exe", "/usr/bin:/bin", at));

  AbsentTools longer(5min);
  longer.remember("nvidia-smi", "/usr/bin", at);
  EXPECT_TRUE(longer.known_absent("nvidia-smi", "/usr/bin", at + 299s));
  EXPECT_FALSE(longer.known_absent("nvidia-smi", "/usr/bin", at + 300s));
}

TEST(AbsentTools, ARunThatCouldNotStartIsSparedWithItsFailureUntilTheSearchPathChanges) {
  AbsentTools absent;
  std::vector<std::string> tries;
  const AbsentTools::Runner missing = [&](const HiddenCommand& command) -> Result<ChildOutput> {
    tries.push_back(command.program);
    return fail("Arquivo ou diretório inexistente");
  };
  for (int i = 0; i < 3; ++i) {
    auto run = absent.run(hidden_command("nvidia-smi"), "/usr/bin", missing);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), "Arquivo ou diretório inexistente");
  }
  EXPECT_EQ(tries.size(), 1u);
  EXPECT_FALSE(absent.run(hidden_command("nvidia-smi"), "/opt/nvidia:/usr/bin", missing).ok());
  EXPECT_EQ(tries.size(), 2u);

  // A tool that started and failed is there: it is tried every time.
  const AbsentTools::Runner failing = [&](const HiddenCommand& command) -> Result<ChildOutput> {
    tries.push_back(command.program);
    ChildOutput output;
    output.exit_code = 9;
    return output;
  };
  for (int i = 0; i < 2; ++i) EXPECT_EQ(absent.run(hidden_command("sc.exe"), "/usr/bin", failing)->exit_code, 9);
  EXPECT_EQ(tries.size(), 4u);
}

}  // namespace
}  // namespace ondra::core
