/*
 * Checks how a system overview is parsed, written as JSON, collected and reused, with no real
 * machine behind it. The first tests call the free functions directly on recorded or inline text.
 * The later ones build a Harness, whose collector reads a fake machine, a clock that moves only
 * when a test moves it, and a list of audit results. The concurrency tests block the fake
 * collection in a HungTool, and they must see it started before they poll, clear the cache or
 * release it. Counts of tool runs and audits show whether an answer was collected or reused.
 */
#include "monitor/system_overview.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/files.hpp"
#include "core/text.hpp"
#include "monitor/fake_machine.hpp"

namespace ondra::monitor {
namespace {

using namespace std::chrono_literals;
using testing::FakeMachine;

// Binary gigabyte, so 16 * kGb bytes must come back as exactly 16.0 in the overview.
constexpr std::uint64_t kGb = 1024ull * 1024 * 1024;

// A file that cannot be read gives an empty string, so a missing fixture shows up as a failed
// parse or comparison in the test that uses it.
std::string fixture(const std::string& name) {
  auto text = core::read_file(std::string(MONITOR_FIXTURES) + "/" + name);
  return text ? *text : std::string();
}

// The second argument of the parser is the sample time, which must come back unchanged in
// sampled_at_unix_ms. The GPU figure is expected to be absent, not zero.
TEST(ParseOverviewJson, KeepsTheScriptsFiguresAndIgnoresExtraKeys) {
  auto parsed = parse_overview_json(fixture("overview_typical.json"), 1'700'000'000'123);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->cpu_percent, 12.5);
  EXPECT_EQ(parsed->gpu_percent, std::nullopt);
  EXPECT_EQ(parsed->sampled_at_unix_ms, 1'700'000'000'123u);
  EXPECT_EQ(parsed->source, "Windows CIM + Process API");
  ASSERT_EQ(parsed->top_processes.size(), 3u);
  const auto& edge = parsed->top_processes[0];
  EXPECT_EQ(edge.name, "msedge");
  EXPECT_EQ(edge.process_ids, (std::vector<std::uint32_t>{5120, 6044, 7312}));
  EXPECT_EQ(edge.display_name, "Microsoft Edge");
  EXPECT_EQ(edge.publisher, "Microsoft Corporation");
}

// A group without its id list still has one member: group_members falls back to the group's own
// id, here 1048, which agrees with the default count of 1.
TEST(ParseOverviewJson, MissingOptionalGroupKeysTakeTheirDefaults) {
  auto parsed = parse_overview_json(fixture("overview_sparse_group.json"), 1);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const auto& group = parsed->top_processes.at(0);
  EXPECT_TRUE(group.process_ids.empty());
  EXPECT_EQ(group.process_count, 1u);
  EXPECT_EQ(group.display_name, std::nullopt);
  EXPECT_EQ(group_members(group), (std::vector<std::uint32_t>{1048}));
}

TEST(ParseOverviewJson, RefusalsCarryTheReadersText) {
  const std::string prefix = "Não foi possível interpretar o resumo do Windows: ";
  struct Case {
    std::string text;
    std::string reason;
  };
  // Nothing is converted to fit: -1 is refused as a value out of range for u32, and the quoted "7"
  // as a wrong type. Each text has a single fault, so the expected reason does not depend on which
  // field is checked first.
  const Case cases[] = {
      {fixture("overview_group_without_id.json"), "missing field `id`"},
      {R"({"topProcesses":[]})", "missing field `startupItemCount`"},
      {R"({"startupItemCount":0})", "missing field `topProcesses`"},
      {R"({"startupItemCount":-1,"topProcesses":[]})", "invalid value: integer `-1`, expected u32"},
      {R"({"startupItemCount":0,"topProcesses":[{"name":"a","id":"7","memoryMb":1}]})",
       "invalid type: string \"7\", expected u32"},
      {R"([1,2])", "invalid type: a sequence, expected struct RawSystemOverview"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_overview_json(c.text, 0);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), prefix + c.reason);
  }
  // Only the prefix is compared here, which leaves the wording of the JSON syntax error free.
  auto not_json = parse_overview_json("Get-Process : access denied", 0);
  ASSERT_FALSE(not_json.ok());
  EXPECT_TRUE(not_json.error().starts_with(prefix)) << not_json.error();
}

// Thirty groups named p0 to p29 go in with falling memory, and the cut at 25 leaves p24 as the
// last. The surplus is dropped silently; the parse still succeeds.
TEST(ParseOverviewJson, KeepsTheFirst25Groups) {
  core::Json groups = core::Json::array();
  for (int i = 0; i < 30; ++i)
    groups.push_back({{"name", "p" + std::to_string(i)}, {"id", i + 1}, {"memoryMb", 30 - i}});
  const core::Json raw = {{"startupItemCount", 0}, {"topProcesses", groups}};
  auto parsed = parse_overview_json(raw.dump(), 0);
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->top_processes.size(), 25u);
  EXPECT_EQ(parsed->top_processes.back().name, "p24");
}

// The whole text is compared, so a renamed key, another key order or an omitted null fails the
// test. The startup count of 0 and the source text are not set here and come from the record's
// defaults.
TEST(SystemOverviewJson, KeysInRecordOrderWithNullForAbsentValues) {
  SystemOverview overview;
  overview.cpu_percent = 3.5;
  TopProcess group;
  group.name = "code";
  group.id = 7;
  group.memory_mb = 10.5;
  group.process_ids = {7, 8};
  group.process_count = 2;
  overview.top_processes = {group};
  overview.sampled_at_unix_ms = 99;
  EXPECT_EQ(core::dump_compact(to_json(overview)),
            R"({"cpuPercent":3.5,"gpuPercent":null,"memoryUsedGb":null,"memoryTotalGb":null,"diskUsedGb":null,)"
            R"("diskTotalGb":null,"startupItemCount":0,"topProcesses":[{"name":"code","id":7,"memoryMb":10.5,)"
            R"("processIds":[7,8],"processCount":2,"displayName":null,"publisher":null,"cpuPercent":null,)"
            R"("gpuPercent":null}],"sampledAtUnixMs":99,"source":"Windows CIM + Process API"})");
}

TEST(OverviewCollectionCommand, PowerShellWritesItsRecordAsUtf8) {
  const auto command = overview_collection_command();
  EXPECT_EQ(command.program, "powershell.exe");
  ASSERT_EQ(command.args.size(), 4u);
  // The first three arguments are fixed switches; the fourth is the script itself, whose first
  // statement is checked below.
  EXPECT_EQ(std::vector<std::string>(command.args.begin(), command.args.begin() + 3),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command"}));
  // Redirected output is otherwise in the console's code page, which the strict decode refuses.
  EXPECT_TRUE(core::trim(command.args[3])
                  .starts_with("[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"))
      << command.args[3].substr(0, 120);
}

TEST(SnapshotIsReusable, YoungerThanThreeAndAHalfSeconds) {
  const core::Instant stored{std::chrono::seconds(100)};
  EXPECT_TRUE(snapshot_is_reusable(stored, stored));
  // One nanosecond short of 3.5 s is still reusable, while exactly 3.5 s is not: the upper bound
  // is exclusive.
  EXPECT_TRUE(snapshot_is_reusable(stored, stored + 3499999999ns));
  EXPECT_FALSE(snapshot_is_reusable(stored, stored + 3500ms));
  EXPECT_FALSE(snapshot_is_reusable(stored, stored + 10s));
  EXPECT_TRUE(snapshot_is_reusable(stored, stored - 5s));  // stored "in the future"
}

// A collector over a fake machine, a hand-moved clock and a recorded audit.
struct Harness {
  FakeMachine machine;
  core::Instant now{std::chrono::seconds(1000)};
  // Held as a Result so that a test can replace the time with a failure and see how the collector
  // copes with an unusable clock.
  core::Result<std::uint64_t> unix_ms = std::uint64_t{1'000};
  // Fails unless a test sets a count, so the other tests also show that a collection succeeds
  // without the startup inventory.
  core::Result<std::uint32_t> startup_count = core::fail("inventário indisponível");
  std::vector<bool> audits;
  // The callbacks capture this and the machine is passed by address, so a Harness must stay where
  // it was built: a copied or moved one would still read the old object. The collector is declared
  // last, after everything its callbacks use, and is therefore destroyed first.
  OverviewCollector collector{OverviewDependencies{
      &machine,
      OverviewClock{[this] { return now; }, [this] { return unix_ms; }},
      [this] { return startup_count; },
      [this](core::Instant, bool succeeded) { audits.push_back(succeeded); },
  }};

  Harness() {
    // The blank lines around the record must not disturb the collection, although the record is
    // parsed as strict JSON.
    machine.collection_output = "\r\n" + fixture("overview_typical.json") + "\r\n";
    // Zero times are the baseline for later differences. With a zero start, the times a test sets
    // afterwards are the differences themselves.
    machine.times = platform::SystemTimes{0, 0, 0};
    // The second figure is the free part: 16 total with 12 free gives 4 GB used, and the drive
    // below gives 500 - 200 = 300 GB used.
    machine.memory = platform::MemoryStatus{16 * kGb, 12 * kGb};
    machine.drive = platform::DriveSpace{500 * kGb, 200 * kGb};
    // These ids are the members of the fixture's first group, so that group has a processor
    // baseline from the first collection on.
    machine.cpu_times = {{5120, 0}, {6044, 0}, {7312, 0}};
  }
};

TEST(CollectSystemOverview, FreshCollectionTakesTheMachineFigures) {
  Harness h;
  // The inventory's 6 must end up in the overview as the startup count.
  h.startup_count = std::uint32_t{6};
  auto overview = h.collector.collect_system_overview();
  ASSERT_TRUE(overview.ok()) << overview.error();
  EXPECT_EQ(overview->cpu_percent, 12.5);  // first call: the script's average stays
  EXPECT_EQ(overview->memory_total_gb, 16.0);
  EXPECT_EQ(overview->memory_used_gb, 4.0);
  EXPECT_EQ(overview->disk_total_gb, 500.0);
  EXPECT_EQ(overview->disk_used_gb, 300.0);
  EXPECT_EQ(overview->startup_item_count, 6u);
  // A group's processor share is a difference between two readings, so the first call has none to
  // give.
  EXPECT_EQ(overview->top_processes[0].cpu_percent, std::nullopt);
  EXPECT_EQ(overview->gpu_percent, std::nullopt);
  EXPECT_EQ(h.audits, (std::vector<bool>{true}));
}

TEST(CollectSystemOverview, ReuseWithinTheWindowRereadsOnlyWhatMoves) {
  Harness h;
  ASSERT_TRUE(h.collector.collect_system_overview().ok());

  // One second is well inside the 3.5 s window, so the next call must reuse the snapshot.
  h.now += 1s;
  h.unix_ms = std::uint64_t{2'000};
  // The order is idle, kernel and user time, with idle included in kernel. Total is 2 + 2 = 4
  // units, of which 1 is idle, so 3 of 4 were busy: 75 percent.
  h.machine.times = platform::SystemTimes{kGb, 2 * kGb, 2 * kGb};
  h.machine.memory = platform::MemoryStatus{16 * kGb, 8 * kGb};
  h.machine.drive = platform::DriveSpace{500 * kGb, 0};
  // Process times count units of 100 ns, so 10,000,000 is one second of processor time.
  h.machine.cpu_times = {{5120, 10'000'000}, {6044, 0}, {7312, 0}};
  h.startup_count = std::uint32_t{9};
  // A record without processes, so that an unwanted second collection would show as an empty list
  // below.
  h.machine.collection_output = R"({"startupItemCount":0,"topProcesses":[]})";
  auto reused = h.collector.collect_system_overview();
  ASSERT_TRUE(reused.ok());
  EXPECT_EQ(h.machine.collection_runs, 1);
  EXPECT_EQ(h.audits.size(), 1u);
  EXPECT_EQ(reused->top_processes.size(), 3u);
  // The drive now reports nothing free, which would read as 500 GB used. The old 300 shows that
  // disk space is not read again on reuse, and the startup count stays at 0 instead of 9 for the
  // same reason.
  EXPECT_EQ(reused->disk_used_gb, 300.0);
  EXPECT_EQ(reused->startup_item_count, 0u);
  EXPECT_EQ(reused->memory_used_gb, 8.0);
  EXPECT_EQ(reused->sampled_at_unix_ms, 2'000u);
  EXPECT_EQ(reused->cpu_percent, 75.0);
  EXPECT_EQ(reused->top_processes[0].cpu_percent, 12.5);  // 1 s of 8 processors over 1 s

  // A failing memory query or a clock before 1970 keeps the snapshot's values.
  h.machine.memory.reset();
  h.unix_ms = core::fail("antes de 1970");
  auto kept = h.collector.collect_system_overview();
  ASSERT_TRUE(kept.ok());
  // The fallback is the stored snapshot's 4.0, not the 8.0 of the previous answer: a reuse does
  // not write its figures back. The time falls back to 1,000 in the same way.
  EXPECT_EQ(kept->memory_used_gb, 4.0);
  EXPECT_EQ(kept->sampled_at_unix_ms, 1'000u);

  // The age counts from the fresh collection, not from the reuses.
  h.now += 2500ms;
  (void)h.collector.collect_system_overview();
  // The snapshot is now 1 s + 2.5 s = 3.5 s old, just past reuse, though only 2.5 s have passed
  // since the last reuses. The clock still fails, so this collection fails too, but it counts as a
  // run and is audited.
  EXPECT_EQ(h.machine.collection_runs, 2);
  EXPECT_EQ(h.audits.size(), 2u);
}

// Where the listing read a process's processor and start times, those are its figures and
// its identity; a process listed without them is read by itself.
TEST(CollectSystemOverview, TakesWhatTheListingReadOfEachMember) {
  Harness h;
  // Takes the memory in megabytes and shifts it by 20 bits into bytes. An empty time stands for a
  // process whose times the listing could not read.
  const auto listed = [](std::uint32_t id, std::uint32_t parent, const char* name, std::uint64_t mb,
                         std::optional<std::uint64_t> cpu_time, std::optional<std::uint64_t> start_time) {
    platform::ListedProcess process(id, parent, name, mb << 20);
    process.cpu_time = cpu_time;
    process.start_time = start_time;
    return process;
  };
  // With a process list set, the collector uses it in place of the collection tool, which is why
  // the run count at the end is 0.
  h.machine.processes = {{listed(10, 1, "code", 300, 0, 77), listed(11, 10, "code", 100, 0, 78),
                          listed(20, 1, "bash", 10, std::nullopt, std::nullopt)}};
  // Only bash gets an answer from the machine itself. The figures and identities of 10 and 11 can
  // therefore come only from the listing.
  h.machine.cpu_times = {{20, 0}};
  h.machine.identities = {{20, {20, 5, "bash"}}};
  auto first = h.collector.collect_snapshot();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->member_identities,
            (MemberIdentities{{10, {10, 77, "code"}}, {11, {11, 78, "code"}}, {20, {20, 5, "bash"}}}));

  // 4 s later (a fresh listing): code used two of the eight processors, bash one; the
  // machine's own answer for code is not asked.
  h.now += 4s;
  // 80,000,000 units are 8 s of processor time within 4 s, or two processors: 2 of 8 is 25
  // percent. For bash, 4 s within 4 s is one processor, or 12.5 percent.
  h.machine.processes = {{listed(10, 1, "code", 300, 80'000'000, 77), listed(11, 10, "code", 100, 0, 78),
                          listed(20, 1, "bash", 10, std::nullopt, std::nullopt)}};
  // The huge time for process 10 is a decoy: if the collector asked the machine for it, the share
  // of code would be far from 25 percent.
  h.machine.cpu_times = {{10, 999'000'000'000}, {20, 40'000'000}};
  auto second = h.collector.collect_system_overview();
  ASSERT_TRUE(second.ok()) << second.error();
  // The two code processes, parent and child, count as one group, so three processes make two
  // groups.
  ASSERT_EQ(second->top_processes.size(), 2u);
  EXPECT_EQ(second->top_processes[0].cpu_percent, 25.0);
  EXPECT_EQ(second->top_processes[1].cpu_percent, 12.5);
  EXPECT_EQ(h.machine.collection_runs, 0);
}

TEST(CollectSystemOverview, ClearedCacheCollectsAfresh) {
  Harness h;
  ASSERT_TRUE(h.collector.collect_system_overview().ok());
  // The clock has not moved, so without this call the second collection would be answered from the
  // snapshot.
  h.collector.clear_snapshot_cache();
  ASSERT_TRUE(h.collector.collect_system_overview().ok());
  EXPECT_EQ(h.machine.collection_runs, 2);
}

// The fake machine keeps the bounds it was handed, so this checks what the collector passes on; no
// time limit runs out here.
TEST(CollectSystemOverview, TheCollectionRunsWithinItsDeadlineAndCap) {
  Harness h;
  ASSERT_TRUE(h.collector.collect_system_overview().ok());
  ASSERT_TRUE(h.machine.collection_bounds.has_value());
  EXPECT_EQ(h.machine.collection_bounds->deadline, kOverviewCollectionDeadline);
  EXPECT_EQ(h.machine.collection_bounds->output_cap.bytes(), core::kListOutputCap.bytes());
}

// A collection tool that hangs until the test lets it go, and counts how often it started.
struct HungTool {
  std::mutex mutex;
  std::condition_variable released_signal;
  bool released = false;
  // Atomic because the test thread polls it without taking the mutex.
  std::atomic<int> starts = 0;

  void run() {
    ++starts;
    std::unique_lock lock(mutex);
    // The predicate covers a release that comes before the wait. The flag is never set back, so a
    // run that starts after the release passes straight through.
    released_signal.wait(lock, [this] { return released; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    released_signal.notify_all();
  }
};

// Until `done` answers true, within a generous wait of the test's own.
bool eventually(const std::function<bool()>& done) {
  // 6000 tries of 10 ms make about a minute; a condition that holds early ends the wait at once.
  for (int tries = 0; tries < 6000; ++tries) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The page polls every few seconds whether or not the last answer came: while a collection
// hangs, every poll answers the last snapshot with its moving figures read anew, and no
// second tool starts.
TEST(CollectSystemOverview, PollsDuringAHungCollectionAnswerTheLastSnapshot) {
  Harness h;
  ASSERT_TRUE(h.collector.collect_system_overview().ok());
  HungTool tool;
  // Set only after the first collection, which has to finish and leave a snapshot for the polls to
  // answer from.
  h.machine.during_collection = [&] { tool.run(); };
  h.now += 10s;
  auto hung = std::async(std::launch::async, [&] { return h.collector.collect_system_overview(); });
  // Polling must wait until the other thread is inside the tool. Otherwise the first poll could
  // itself become the collector and block this thread before it reaches the release.
  ASSERT_TRUE(eventually([&] { return tool.starts == 1; }));
  for (int poll = 0; poll < 50; ++poll) {
    h.unix_ms = std::uint64_t{5'000} + static_cast<std::uint64_t>(poll);
    auto answer = h.collector.collect_system_overview();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->top_processes.size(), 3u);
    // A new time at each poll proves that the answer was refreshed and not just repeated.
    EXPECT_EQ(answer->sampled_at_unix_ms, 5'000u + static_cast<std::uint64_t>(poll));
  }
  EXPECT_EQ(tool.starts, 1);
  tool.release();
  ASSERT_TRUE(hung.get().ok());
  EXPECT_EQ(tool.starts, 1);
  // One audit for the first collection and one for the hung one; the 50 polls add none.
  EXPECT_EQ(h.audits.size(), 2u);
}

// With no snapshot to answer, the calls that arrive during the collection wait for it and
// share its answer, success or failure, and the tool runs once.
TEST(CollectSystemOverview, CallsWithNothingToAnswerShareTheCollectionUnderWay) {
  // Exit code 0 gives a shared success and 1 a shared failure. The failure matters on its own,
  // since nothing is cached that a waiting call could fall back on.
  for (const int exit_code : {0, 1}) {
    SCOPED_TRACE(exit_code);
    Harness h;
    h.machine.collection_exit_code = exit_code;
    HungTool tool;
    h.machine.during_collection = [&] { tool.run(); };
    auto first = std::async(std::launch::async, [&] { return h.collector.collect_system_overview(); });
    ASSERT_TRUE(eventually([&] { return tool.starts == 1; }));
    constexpr std::size_t kPolls = 8;
    std::vector<std::future<core::Result<SystemOverview>>> polls;
    for (std::size_t i = 0; i < kPolls; ++i)
      polls.push_back(std::async(std::launch::async, [&] { return h.collector.collect_system_overview(); }));
    // All eight must be waiting before the release. A call that came later would find no stored
    // failure and would start a second run.
    ASSERT_TRUE(eventually([&] { return h.collector.callers_waiting() == kPolls; }));
    tool.release();
    const auto first_answer = first.get();
    EXPECT_EQ(first_answer.ok(), exit_code == 0);
    for (auto& poll : polls) {
      const auto answer = poll.get();
      ASSERT_EQ(answer.ok(), exit_code == 0);
      if (!answer) {
        EXPECT_EQ(answer.error(), "A coleta do Windows falhou");
      }
    }
    EXPECT_EQ(tool.starts, 1);
    // Nine callers, one collection, one audit.
    EXPECT_EQ(h.audits.size(), 1u);
  }
}

// After a group was ended the cache is cleared: a collection begun before stores nothing and
// serves no later call, which lists the processes afresh once it has ended.
TEST(CollectSystemOverview, ACollectionBegunBeforeAClearingServesNoLaterCall) {
  Harness h;
  HungTool tool;
  h.machine.during_collection = [&] { tool.run(); };
  auto before = std::async(std::launch::async, [&] { return h.collector.collect_system_overview(); });
  ASSERT_TRUE(eventually([&] { return tool.starts == 1; }));
  // Clears while the tool is still running, so the running collection can no longer store its
  // result.
  h.collector.clear_snapshot_cache();
  auto after = std::async(std::launch::async, [&] { return h.collector.collect_system_overview(); });
  ASSERT_TRUE(eventually([&] { return h.collector.callers_waiting() == 1; }));
  EXPECT_EQ(tool.starts, 1);  // never two at once
  tool.release();
  // The earlier caller still gets its own answer; only later calls are kept from it.
  EXPECT_TRUE(before.get().ok());
  EXPECT_TRUE(after.get().ok());
  // The second run begins after the release and does not block, because the tool stays released.
  EXPECT_EQ(tool.starts, 2);
  EXPECT_EQ(h.audits.size(), 2u);
}

TEST(CollectSystemOverview, FailuresAreAuditedAndNeverCached) {
  struct Case {
    std::function<void(Harness&)> arrange;
    std::string error;
  };
  // Each case spoils one thing in an otherwise working harness. In the invalid text, {"name":"caf
  // takes up bytes 0 to 11, so the stray byte E9 is reported at index 12.
  const Case cases[] = {
      {[](Harness& h) { h.machine.start_error = "arquivo não encontrado"; },
       "Não foi possível iniciar a coleta do Windows: arquivo não encontrado"},
      {[](Harness& h) { h.machine.collection_exit_code = 1; }, "A coleta do Windows falhou"},
      {[](Harness& h) {
         h.machine.collection_exit_code = std::nullopt;
         h.machine.collection_timed_out = true;
       },
       "A coleta do Windows falhou"},
      // Past its cap the record is only a beginning, never read as a whole one.
      {[](Harness& h) { h.machine.collection_output_cut = true; }, "A coleta do Windows falhou"},
      {[](Harness& h) { h.machine.collection_output = "{\"name\":\"caf\xE9\"}"; },
       "A coleta retornou texto inválido: invalid utf-8 sequence of 1 bytes from index 12"},
      {[](Harness& h) { h.unix_ms = core::fail("antes de 1970"); }, "Relógio do sistema inválido: antes de 1970"},
  };
  for (const auto& c : cases) {
    Harness h;
    c.arrange(h);
    auto failed = h.collector.collect_system_overview();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), c.error);
    (void)h.collector.collect_system_overview();
    // The clock stands still between the two calls, so a cached result would have left the count
    // at 1. An attempt that could not even start counts as a run too.
    EXPECT_EQ(h.machine.collection_runs, 2) << c.error;
    EXPECT_EQ(h.audits, (std::vector<bool>{false, false}));
  }
}

}  // namespace
}  // namespace ondra::monitor
