/*
 * Checks how raw counters become percentages: pure functions for processor shares, GPU instance
 * names and GPU totals, then UsageSampler, which keeps the previous reading and works on the
 * difference. The sampler reads a FakeMachine and a clock held in a local variable, so a test sets
 * the counters, moves the time and calls again. The order of those steps matters, because a first
 * call has nothing to compare with and yields no processor figure.
 */
#include "monitor/process_sampling.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "monitor/fake_machine.hpp"

namespace ondra::monitor {
namespace {

using namespace std::chrono_literals;
using testing::FakeMachine;

constexpr std::uint64_t kSecond = 10'000'000;  // 100-ns units

TEST(SystemCpuPercent, BusyShareBetweenReadingsOrNoneWhenNoTimePassed) {
  // The three times stand in the order idle, kernel, user. Total is kernel plus user, and busy is
  // that total less idle; the last row gives (3 - 1) / 3 = 66.7.
  struct Case {
    platform::SystemTimes previous, current;
    std::optional<double> expected;
  };
  const Case cases[] = {
      // kernel includes idle: 10 s total, 7.5 s idle -> 25 %.
      {{0, 0, 0}, {75'000'000, 8 * kSecond, 2 * kSecond}, 25.0},
      {{5, 5, 5}, {5, 5, 5}, std::nullopt},
      // counters going backwards count as 0, never as a huge unsigned delta.
      {{9 * kSecond, 10 * kSecond, 0}, {kSecond, 2 * kSecond, kSecond}, 100.0},
      {{0, 0, 0}, {1, 2, 1}, 66.7},
  };
  for (const auto& c : cases) EXPECT_EQ(system_cpu_percent(c.previous, c.current), c.expected);
}

TEST(ProcessCpuShare, NormalisedByAllProcessorsAndCapped) {
  // Busy on two of eight processors for the whole 2-second interval.
  EXPECT_EQ(process_cpu_share(0, 4 * kSecond, 2.0, 8), 25.0);
  // 30 s of work in 1 s on eight processors would be 375 %, so the cap applies. The next line has
  // a counter that fell, which counts as no work, and the last has no elapsed time to divide by,
  // which gives no figure at all.
  EXPECT_EQ(process_cpu_share(0, 30 * kSecond, 1.0, 8), 100.0);
  EXPECT_EQ(process_cpu_share(5 * kSecond, kSecond, 1.0, 4), 0.0);
  EXPECT_EQ(process_cpu_share(0, kSecond, 0.0, 4), std::nullopt);
}

TEST(SampleSystemCpu, FirstCallHasNoFigureThenDeltas) {
  FakeMachine machine;
  core::Instant now{};
  UsageSampler sampler(machine, [&] { return now; });
  machine.times = platform::SystemTimes{0, 0, 0};
  EXPECT_EQ(sampler.sample_system_cpu(), std::nullopt);
  machine.times = platform::SystemTimes{kSecond, 2 * kSecond, 2 * kSecond};
  // Total moved by 2 + 2 = 4 s and idle by 1 s, so 3 of 4 s were busy.
  EXPECT_EQ(sampler.sample_system_cpu(), 75.0);
  EXPECT_EQ(sampler.sample_system_cpu(), std::nullopt);  // nothing passed since
  // A machine that cannot give its times yields no figure either, even though an earlier reading
  // is remembered.
  machine.times.reset();
  EXPECT_EQ(sampler.sample_system_cpu(), std::nullopt);
}

TEST(SampleProcessCpu, ProcessStartedBetweenCallsGetsAShareFromTheThirdCall) {
  FakeMachine machine;
  core::Instant now{};
  UsageSampler sampler(machine, [&] { return now; });
  machine.cpu_times = {{10, 0}};
  EXPECT_TRUE(sampler.sample_process_cpu({10}).empty());

  now += 1s;
  machine.cpu_times = {{10, 4 * kSecond}, {11, 0}};
  auto second = sampler.sample_process_cpu({10, 11});
  // 4 s of work in 1 s is 50 %, which follows from eight processors on the fake machine. Process
  // 11 has its first reading here, so it is missing from the map instead of standing at 0.
  EXPECT_EQ(second, (std::map<std::uint32_t, double>{{10, 50.0}}));

  now += 1s;
  machine.cpu_times = {{10, 4 * kSecond}, {11, 2 * kSecond}};
  auto third = sampler.sample_process_cpu({10, 11});
  // An idle process with an earlier reading does appear, with 0.0; 11 now has its difference of 2
  // s, a quarter of the 8 s available.
  EXPECT_EQ(third, (std::map<std::uint32_t, double>{{10, 0.0}, {11, 25.0}}));
}

TEST(SampleProcessCpu, NoShareWhenNoTimePassedAndTableHoldsOnlyTheLastCall) {
  FakeMachine machine;
  core::Instant now{};
  UsageSampler sampler(machine, [&] { return now; });
  machine.cpu_times = {{10, 0}, {11, 0}};
  (void)sampler.sample_process_cpu({10, 11});
  // The clock has not moved since the call before, so there is no interval to divide by.
  EXPECT_TRUE(sampler.sample_process_cpu({10, 11}).empty());
  now += 1s;
  (void)sampler.sample_process_cpu({10});  // 11 dropped from the table here
  now += 1s;
  // 11 was read in the first two calls but not in the third, so this reading counts as its first
  // again.
  EXPECT_FALSE(sampler.sample_process_cpu({10, 11}).contains(11));
}

TEST(GpuInstanceNames, PidAndEngineKey) {
  const std::string name = "pid_+12_luid_0x00000000_0x0000D1F4_phys_0_eng_3_engtype_VideoDecode";
  EXPECT_EQ(parse_gpu_instance_pid(name), 12u);
  // The key begins at luid and ends before the engine type, so readings of one engine from
  // different processes share a key.
  EXPECT_EQ(parse_gpu_engine_key(name), "luid_0x00000000_0x0000D1F4_phys_0_eng_3");
  EXPECT_EQ(parse_gpu_engine_key("pid_12_luid_0x1_phys_0"), "luid_0x1_phys_0");

  EXPECT_EQ(parse_gpu_engine_key("pid_12_adapter_0_engtype_3D"), std::nullopt);
  EXPECT_EQ(parse_gpu_engine_key("pid_12_luid"), std::nullopt);
  EXPECT_EQ(parse_gpu_engine_key("pid_12"), std::nullopt);
  // One past the largest 32-bit value is refused instead of wrapping round to 0; the largest value
  // itself, on the next line, is still accepted.
  EXPECT_EQ(parse_gpu_instance_pid("pid_4294967296_luid_0x1"), std::nullopt);
  EXPECT_EQ(parse_gpu_instance_pid("pid_4294967295_luid_0x1"), 4294967295u);
  EXPECT_EQ(parse_gpu_instance_pid("pid__luid_0x1"), std::nullopt);
  EXPECT_EQ(parse_gpu_instance_pid("pid_+_luid_0x1"), std::nullopt);
  EXPECT_EQ(parse_gpu_instance_pid("pid_1a_luid_0x1"), std::nullopt);
  EXPECT_EQ(parse_gpu_instance_pid("proc_12_luid_0x1"), std::nullopt);
}

TEST(UsableGpuReadings, SkipsBadStatusBrokenNamesAndNonFiniteValues) {
  const std::u16string good = u"pid_7_luid_0x1_phys_0_eng_0_engtype_3D";
  const std::vector<platform::GpuCounterItem> items = {
      {good, 0, 10.0},
      {u"pid_8_luid_0x1_phys_0_eng_0_engtype_3D", 1, 20.0},
      {good, 2, 30.0},                                                  // neither valid nor new data
      {std::u16string(u"pid_9_luid_0x1_") + char16_t(0xD800), 0, 5.0},  // lone surrogate
      {u"pid_10_adapter", 0, 5.0},
      {good, 0, std::numeric_limits<double>::infinity()},
      {good, 0, std::numeric_limits<double>::quiet_NaN()},
  };
  // Statuses 0 and 1 both count as usable. Each of the other five items has one defect, and the
  // two survivors keep their input order.
  const auto readings = usable_gpu_readings(items);
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].process_id, 7u);
  EXPECT_EQ(readings[1].process_id, 8u);
  EXPECT_EQ(readings[1].engine_key, "luid_0x1_phys_0_eng_0");
}

TEST(AggregateGpuUsage, SharedEngineCapsOverallButNotTheProcesses) {
  const auto usage = aggregate_gpu_usage({
      {"luid_a_eng_0", 60.0, 1},
      {"luid_a_eng_0", 60.0, 2},
      {"luid_a_eng_1", 12.34, 1},
      {"luid_b_eng_0", -5.0, 3},
  });
  EXPECT_EQ(usage.overall, 100.0);
  // Process 1 has 60.0 and 12.34 on two engines and is given the larger, not the sum of 72.3. The
  // negative reading becomes 0.0, and its process keeps an entry.
  EXPECT_EQ(usage.per_process, (std::map<std::uint32_t, double>{{1, 60.0}, {2, 60.0}, {3, 0.0}}));
  EXPECT_EQ(aggregate_gpu_usage({{"luid_a", 12.34, 1}}).overall, 12.3);
}

std::vector<TopProcess> two_groups() {
  TopProcess editor;
  editor.name = "editor";
  editor.id = 1;
  editor.process_ids = {1, 2};
  TopProcess lonely;
  lonely.name = "lonely";
  lonely.id = 3;  // no process ids: the representative alone
  return {editor, lonely};
}

TEST(AttachProcessUsage, SumsMembersAndTellsAbsentCountersFromIdleOnes) {
  FakeMachine machine;
  core::Instant now{};
  UsageSampler sampler(machine, [&] { return now; });
  machine.cpu_times = {{1, 0}, {2, 0}, {3, 0}};
  auto groups = two_groups();
  // The first call has no processor baseline, and the fake has been given no GPU items yet, so
  // both figures stay empty.
  EXPECT_EQ(sampler.attach_process_usage(groups), std::nullopt);
  EXPECT_EQ(groups[0].cpu_percent, std::nullopt);
  EXPECT_EQ(groups[0].gpu_percent, std::nullopt);

  now += 1s;
  machine.cpu_times = {{1, 4 * kSecond}, {2, 2 * kSecond}};  // 3 cannot be read any more
  machine.gpu_items = std::vector<platform::GpuCounterItem>{{u"pid_1_luid_0x1_engtype_3D", 0, 7.25}};
  EXPECT_EQ(sampler.attach_process_usage(groups), 7.3);
  // Processes 1 and 2 add up: 4 s of 8 is 50 % and 2 s of 8 is 25 %.
  EXPECT_EQ(groups[0].cpu_percent, 75.0);
  EXPECT_EQ(groups[0].gpu_percent, 7.3);
  EXPECT_EQ(groups[1].cpu_percent, std::nullopt);
  EXPECT_EQ(groups[1].gpu_percent, 0.0);  // counters exist, this group has no readings
}

}  // namespace
}  // namespace ondra::monitor
