/*
 * Runs the disk scanner over fake disks and checks what a scan returns, sends as events, leaves in
 * its state and stores in its cache. ScannerFixture joins a reader, a fake clock, a cache file in
 * a temporary folder and the scanner. Tests that act during a scan start it with std::async on a
 * reader that blocks, then wait for the block, cancel, release and only then take the result;
 * taking it before the release would hang. The throttle tests near the end call the counting and
 * publishing functions directly through a harness, with no scanner.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "storage/disk_analyzer.hpp"
#include "storage/disk_walk.hpp"
#include "storage/fake_directory_reader.hpp"
#include "storage/scan_harness.hpp"

namespace ondra::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeDirectoryReader;

// A folder that lives as long as the object. The process id separates test processes running at
// once, and the counter separates instances within one process.
class TemporaryFolder {
 public:
  TemporaryFolder()
      : path_(fs::temp_directory_path() /
              ("ondra-scan-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    fs::create_directories(path_);
  }
  // Owner rights are restored first, since a folder without them could not be emptied. The
  // error_code overloads keep a failed cleanup from throwing out of the destructor.
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// A scanner over a fake disk with its own cache file, collecting the events it sends. One
// walk thread by default, so a cancel lands at a known place.
struct ScannerFixture {
  explicit ScannerFixture(FakeDirectoryReader& reader, unsigned walk_threads = 1)
      : cache(folder.path() / "data" / "last-disk-scan.json"), scanner(reader, cache, clock.function(), walk_threads) {}

  core::Result<DiskItemNode> scan(const std::string& path, std::optional<std::uint64_t> depth = std::nullopt) {
    // The call returns only when the scan has ended, so tests that need to act meanwhile run it on
    // another thread. The lock lets the callback append from whichever thread sends the event;
    // tests read the list after the scan is over.
    auto finished = scanner.start(path, depth, [this](const DiskScanProgress& progress) {
      std::lock_guard lock(mutex);
      events.push_back(progress);
    });
    if (!finished) return core::fail(finished.error());
    return std::move(finished->root);
  }

  // The order of these members matters: the cache path is built from the folder, and the scanner
  // is built from the cache and the clock, so each must be declared before its user.
  TemporaryFolder folder;
  testing::FakeClock clock;
  DiskScanCache cache;
  DiskScanner scanner;
  std::mutex mutex;
  std::vector<DiskScanProgress> events;
};

TEST(DiskScan, FinishedScanSendsOneFinalEventAndCachesTheTree) {
  FakeDirectoryReader reader;
  reader.folder("/r").file("/r/a", 10).folder("/r/s").file("/r/s/b", 5);
  ScannerFixture fixture(reader);
  auto root = fixture.scan("/r");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->size_bytes, 15u);

  ASSERT_FALSE(fixture.events.empty());
  const DiskScanProgress& last = fixture.events.back();
  EXPECT_EQ(last.current_path, "Varredura concluída");
  EXPECT_FALSE(to_json(last).contains("partialResult"));
  EXPECT_EQ(last.total_bytes_scanned, 15u);
  // The root counts as an item too: /r, a, s and b make 4, while the bytes are 10 + 5.
  EXPECT_EQ(last.items_scanned, 4u);
  EXPECT_EQ(std::count_if(fixture.events.begin(), fixture.events.end(),
                          [](const auto& e) { return e.current_path == "Varredura concluída"; }),
            1);

  const DiskScanState state = fixture.scanner.state();
  EXPECT_FALSE(state.is_scanning);
  // With the tree safely in the cache file, the state does not hold a second copy; the unwritable
  // cache test below shows the opposite case.
  EXPECT_FALSE(state.result.has_value());
  EXPECT_EQ(state.progress->current_path, "Varredura concluída");

  // A second cache object on the same file proves that the tree reached the disk and is not just
  // remembered by the fixture's cache.
  DiskScanCache reread(fixture.cache.file());
  const auto cached = reread.load();
  ASSERT_TRUE(cached.has_value());
  EXPECT_FALSE(cached->is_partial);
  EXPECT_EQ(cached->items_scanned, 4u);
  EXPECT_EQ(cached->tree_version, 2u);
  EXPECT_EQ(to_json(cached->result), to_json(*root));
}

TEST(DiskScan, MissingPathFailsWithTheTextGivenAndLeavesTheErrorInTheState) {
  FakeDirectoryReader reader;
  ScannerFixture fixture(reader);
  auto root = fixture.scan("/não há");
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error(), "O caminho informado não existe: /não há");
  const DiskScanState state = fixture.scanner.state();
  EXPECT_FALSE(state.is_scanning);
  // The error stays readable in the state after the call has returned, and no progress is left
  // beside it.
  EXPECT_EQ(state.error, root.error());
  EXPECT_FALSE(state.progress.has_value());
  EXPECT_FALSE(fixture.scanner.is_running());
}

TEST(DiskScan, DepthIsCappedAtSixtyFour) {
  // A missing depth means the cap itself, while 0 is a real depth and must stay 0. Values up to 64
  // pass unchanged and 200 comes down to 64.
  for (const auto& [given, effective] : std::vector<std::pair<std::optional<std::uint64_t>, unsigned>>{
           {std::nullopt, 64}, {0, 0}, {1, 1}, {63, 63}, {64, 64}, {200, 64}})
    EXPECT_EQ(effective_scan_depth(given), effective);
}

// Holds the listing of one folder until released, so a scan can be caught while it runs.
class GatedReader : public FakeDirectoryReader {
 public:
  explicit GatedReader(std::string gate) : gate_(std::move(gate)) {}
  platform::Listing list_directory(const std::string& path, std::vector<platform::DirectoryEntry>& entries,
                                   const platform::ListingBudget& budget) override {
    // The promises can be set and waited on just once, so the gated folder may be listed only once
    // in the life of a reader; a second listing would throw std::future_error.
    if (key(path) == gate_) {
      reached_.set_value();
      released_.get_future().wait();
    }
    return FakeDirectoryReader::list_directory(path, entries, budget);
  }
  void wait_until_reached() { reached_.get_future().wait(); }
  void release() { released_.set_value(); }

 private:
  std::string gate_;
  std::promise<void> reached_;
  std::promise<void> released_;
};

TEST(DiskScan, SecondStartIsRefusedAndCancelGivesAPartialCachedTree) {
  // The single walk thread finishes "a" before it blocks on "b", so exactly 3 bytes are gathered
  // when the cancel arrives.
  GatedReader reader("/r/b");
  reader.folder("/r")
      .folder("/r/a")
      .file("/r/a/f", 3)
      .folder("/r/b")
      .file("/r/b/g", 4)
      .folder("/r/c")
      .file("/r/c/h", 5);
  ScannerFixture fixture(reader);
  auto running = std::async(std::launch::async, [&] { return fixture.scan("/r"); });
  reader.wait_until_reached();

  // The first scan is held inside "b", so this start surely overlaps it. The refusal must leave
  // the running scan untouched, which the state confirms.
  auto second = fixture.scan("/r");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Uma varredura já está em andamento.");
  EXPECT_TRUE(fixture.scanner.state().is_scanning);

  // The cancel has to come before the release; the other way round the walk could read "b" and "c"
  // before noticing it.
  fixture.scanner.cancel();
  reader.release();
  auto root = running.get();
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->size_bytes, 3u);  // "b" saw the cancel before its first entry, "c" was left out
  EXPECT_EQ(fixture.events.back().current_path, "Varredura cancelada");
  const auto cached = DiskScanCache(fixture.cache.file()).load();
  ASSERT_TRUE(cached.has_value());
  EXPECT_TRUE(cached->is_partial);
  EXPECT_EQ(cached->stop_reason, "cancelled");
  EXPECT_FALSE(fixture.scanner.is_running());
}

// "a" holds 100 bytes and "c" 200 (one level down); the listing of "b" waits for the test.
// A walk on one thread has gathered "a" when it reaches "b"; with more threads, "c" is
// walked meanwhile too. The live tree must hold what was gathered, with the same totals as
// the progress figures, and a cancel must keep all of it.
class LiveScan : public ::testing::TestWithParam<unsigned> {};

TEST_P(LiveScan, LiveTreeHoldsWhatEveryThreadGatheredAndACancelKeepsIt) {
  const unsigned threads = GetParam();
  GatedReader reader("/r/b");
  reader.folder("/r").folder("/r/a").file("/r/a/f", 100).folder("/r/b").file("/r/b/g", 4);
  reader.folder("/r/c").folder("/r/c/d").file("/r/c/d/h", 200);
  ScannerFixture fixture(reader, threads);
  // Each reading moves the clock by a whole interval, so a live tree is due every time the scanner
  // asks and the test need not wait for real time.
  fixture.clock.tick_on_every_reading(kPartialTreeInterval);
  auto running = std::async(std::launch::async, [&] { return fixture.scan("/r"); });
  reader.wait_until_reached();

  // One thread is stuck in "b" with the 100 bytes of "a"; with more, another thread also adds the
  // 200 of "c", giving 300.
  const std::uint64_t gathered = threads > 1 ? 300 : 100;
  // The progress figure and the tree's own total are compared in one snapshot of the state, so a
  // tree that lags behind the counters does not pass.
  auto live_tree_shows_everything = [&] {
    const DiskScanState state = fixture.scanner.state();
    return state.progress && state.progress->partial_result && state.progress->total_bytes_scanned == gathered &&
           state.progress->partial_result->size_bytes == gathered;
  };
  // Other walkers finish at their own pace, so the state is polled. The deadline turns a tree that
  // never catches up into a failed check instead of a hang.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!live_tree_shows_everything() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(live_tree_shows_everything());

  fixture.scanner.cancel();
  reader.release();
  auto root = running.get();
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->size_bytes, gathered);
  std::vector<std::string> kept;
  for (const DiskItemNode& child : root->children) kept.push_back(child.name);
  // Children come largest first: c with 200, a with 100, then b, which is kept with 0 bytes
  // because its walk had begun. On one thread "c" was never reached and is absent.
  const std::vector<std::string> expected =
      threads > 1 ? std::vector<std::string>{"c", "a", "b"} : std::vector<std::string>{"a", "b"};
  EXPECT_EQ(kept, expected);
  const auto cached = DiskScanCache(fixture.cache.file()).load();
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->result.size_bytes, gathered);
}

// The same test runs with one walk thread and with the default number, as the expected tree
// differs between the two.
INSTANTIATE_TEST_SUITE_P(WalkThreads, LiveScan, ::testing::Values(1u, default_walk_threads()),
                         [](const ::testing::TestParamInfo<unsigned>& param) {
                           return "Threads" + std::to_string(param.param);
                         });

// After its first reads, every read waits until the test lets the walkers go after a
// cancel; it counts the reads that begin after that.
class ReadsStopAtCancel : public FakeDirectoryReader {
 public:
  explicit ReadsStopAtCancel(int free_reads) : free_reads_(free_reads) {}
  std::optional<platform::EntryMetadata> read_metadata(const std::string& path) override {
    gate();
    return FakeDirectoryReader::read_metadata(path);
  }
  platform::Listing list_directory(const std::string& path, std::vector<platform::DirectoryEntry>& entries,
                                   const platform::ListingBudget& budget) override {
    gate();
    return FakeDirectoryReader::list_directory(path, entries, budget);
  }
  void wait_until_held() {
    while (held_.load() == 0) std::this_thread::sleep_for(1ms);
  }
  void release_after_cancel() { released_.store(true); }
  int reads_after_release() const { return after_release_.load(); }

 private:
  // Lets the first free_reads_ reads through and holds later ones until the release. A held read
  // has already passed the first check, so it is not counted afterwards; only reads that begin
  // after the release are.
  void gate() {
    if (released_.load()) {
      ++after_release_;
      return;
    }
    if (++reads_ <= free_reads_) return;
    ++held_;
    while (!released_.load()) std::this_thread::sleep_for(1ms);
  }

  const int free_reads_;
  // Walkers on several threads pass through the gate while the test thread watches, so the
  // counters and the flag are atomic.
  std::atomic<int> reads_{0};
  std::atomic<int> held_{0};
  std::atomic<bool> released_{false};
  std::atomic<int> after_release_{0};
};

// Eight folders of ten of ten, five files in each of the deepest: the first three levels
// are walked as jobs of the subtree pool.
void add_deep_tree(FakeDirectoryReader& reader, const std::string& root, std::size_t name_length = 1) {
  // Builds 1 + 8 + 80 + 800 = 889 folders and 8 * 10 * 10 * 5 = 4000 files. A larger name_length
  // lengthens the folder names, and so the serialized tree, without changing the number of nodes.
  reader.folder(root);
  for (int a = 0; a < 8; ++a) {
    const std::string pa = root + "/" + std::string(name_length, 'a') + std::to_string(a);
    reader.folder(pa);
    for (int b = 0; b < 10; ++b) {
      const std::string pb = pa + "/" + std::string(name_length, 'b') + std::to_string(b);
      reader.folder(pb);
      for (int c = 0; c < 10; ++c) {
        const std::string pc = pb + "/" + std::string(name_length, 'c') + std::to_string(c);
        reader.folder(pc);
        for (int f = 0; f < 5; ++f)
          reader.file(pc + "/f" + std::to_string(f), 1 + static_cast<std::uint64_t>(a * b + c + f));
      }
    }
  }
}

TEST(DiskScan, CancelStopsEveryWalkerOfThePoolAtItsNextEntry) {
  constexpr unsigned kThreads = 4;
  // Sixty reads are far fewer than the 889 folders need, so the walkers are certain to be held
  // with most of the tree still ahead.
  ReadsStopAtCancel reader(60);
  add_deep_tree(reader, "/r");
  ScannerFixture fixture(reader, kThreads);
  auto running = std::async(std::launch::async, [&] { return fixture.scan("/r"); });
  reader.wait_until_held();

  // Cancelling while walkers are held means that each one leaves its read with the cancel already
  // set, so further reads show how soon it stops.
  fixture.scanner.cancel();
  reader.release_after_cancel();
  auto root = running.get();
  ASSERT_TRUE(root.ok());
  // A walker held between a folder's own metadata and its listing lists it, and one between
  // two reads may begin one more; none goes on to another entry.
  EXPECT_LE(reader.reads_after_release(), static_cast<int>(2 * (kThreads + 1)));
  // Fewer than all 4000 files proves the walk was cut short; the read limit above is 2 * (4 + 1) =
  // 10.
  EXPECT_LT(root->file_count, 8u * 10 * 10 * 5);
  EXPECT_EQ(fixture.events.back().current_path, "Varredura cancelada");
  const auto cached = DiskScanCache(fixture.cache.file()).load();
  ASSERT_TRUE(cached.has_value());
  EXPECT_TRUE(cached->is_partial);
}

TEST(DiskScan, LiveTreesOfAWideTreeStayWithinTheirBudget) {
  FakeDirectoryReader reader;
  // Folder names of 61 characters make the full tree much larger than the budget, so the limit
  // really comes into play.
  add_deep_tree(reader, "/r", 60);
  ScannerFixture fixture(reader, 4);
  fixture.clock.tick_on_every_reading(kPartialTreeInterval);
  ASSERT_TRUE(fixture.scan("/r").ok());
  std::size_t largest = 0;
  int trees = 0;
  for (const DiskScanProgress& progress : fixture.events) {
    if (!progress.partial_result) continue;
    ++trees;
    // The size that matters is that of the JSON text, so each live tree is written out and
    // measured in bytes.
    std::string text;
    core::JsonWriter out(text);
    write_json(out, *progress.partial_result);
    largest = std::max(largest, text.size());
  }
  // Several trees must have been sent, or the size limit would be checked on too little of the
  // scan.
  EXPECT_GT(trees, 1);
  EXPECT_LE(largest, kLiveTreeByteBudget);
  // Without the budget the trees of this disk run to several times that.
  EXPECT_GT(largest, kLiveTreeByteBudget / 2);
}

TEST(DiskScan, CancelWithoutAScanDoesNotStopTheNextOne) {
  FakeDirectoryReader reader;
  reader.folder("/r").file("/r/a", 1);
  ScannerFixture fixture(reader);
  // A cancel with nothing running must leave no mark behind, or the next scan would stop at once
  // as cancelled.
  fixture.scanner.cancel();
  ASSERT_TRUE(fixture.scan("/r").ok());
  EXPECT_EQ(fixture.events.back().current_path, "Varredura concluída");
}

TEST(DiskScan, UnwritableCacheKeepsTheRootInTheStateAndInMemory) {
  FakeDirectoryReader reader;
  reader.folder("/r").file("/r/a", 1);
  ScannerFixture fixture(reader);
  // The data folder's place is taken by a file, so it cannot be created, even by root.
  std::ofstream(fixture.folder.path() / "data") << "x";
  ASSERT_TRUE(fixture.scan("/r").ok());
  const DiskScanState state = fixture.scanner.state();
  // When the file cannot be written, the state keeps the tree, so a finished scan is not lost.
  ASSERT_TRUE(state.result.has_value());
  EXPECT_EQ(state.result->size_bytes, 1u);
  // This asks the same cache object that took part in the scan, since nothing on disk could
  // answer; a fresh one would have no tree to load.
  EXPECT_TRUE(fixture.cache.load().has_value());
}

// A tree of exactly `nodes` nodes: 40 folders of 40 folders with the files spread over them.
FakeDirectoryReader tree_of(std::uint64_t nodes) {
  FakeDirectoryReader reader;
  reader.folder("/r");
  std::vector<std::string> leaves;
  for (int a = 0; a < 40; ++a) {
    reader.folder("/r/" + std::to_string(a));
    for (int b = 0; b < 40; ++b) {
      leaves.push_back("/r/" + std::to_string(a) + "/" + std::to_string(b));
      reader.folder(leaves.back());
    }
  }
  // The root, 40 folders and 1600 subfolders take 1641 nodes and files fill the rest: 40,000 nodes
  // give 38,359 files. The count is unsigned, so fewer than 1641 nodes would wrap round to a huge
  // number.
  const std::uint64_t files = nodes - 1 - 40 - 1600;
  for (std::uint64_t i = 0; i < files; ++i)
    reader.file(leaves[i % leaves.size()] + "/f" + std::to_string(i), 1 + i % 7);
  return reader;
}

TEST(DiskScan, PrunesOnlyTreesAboveFortyThousandNodes) {
  // The two sizes sit on either side of the limit: 40,000 nodes must come back whole, and one more
  // must trigger pruning.
  for (const std::uint64_t nodes : {40'000u, 40'001u}) {
    FakeDirectoryReader reader = tree_of(nodes);
    ScannerFixture fixture(reader, 4);
    auto root = fixture.scan("/r");
    ASSERT_TRUE(root.ok());
    if (nodes == 40'000u)
      EXPECT_EQ(count_tree_nodes(*root), 40'000u);
    else
      EXPECT_LE(count_tree_nodes(*root), 40'000u);
    // Pruning drops nodes but not totals: the root of the larger tree still reports 40,001 - 1641
    // = 38,360 files.
    EXPECT_EQ(root->file_count, nodes - 1641);
  }
}

// ---- Throttles -----------------------------------------------------------------------------

TEST(ScanThrottle, CountEventsGoOutEverySixtyFourthItemAtMostEvery120Ms) {
  testing::ScanHarness harness;
  for (int i = 0; i < 63; ++i) count_scan_item(harness.context, "/p");
  EXPECT_TRUE(harness.events.empty());
  count_scan_item(harness.context, "/p64");  // the throttle starts 250 ms in the past
  ASSERT_EQ(harness.events.size(), 1u);
  EXPECT_EQ(harness.events[0].items_scanned, 64u);
  EXPECT_EQ(harness.events[0].current_path, "/p64");
  EXPECT_FALSE(harness.events[0].partial_result.has_value());

  // The second batch ends on item 128, which does look at the clock, but 119 ms is one short of
  // the interval, so nothing is sent.
  harness.clock.advance(119ms);
  for (int i = 0; i < 64; ++i) count_scan_item(harness.context, "/p");
  EXPECT_EQ(harness.events.size(), 1u);
  // Now 120 ms have passed, yet items 129 to 191 send nothing; item 192 is the next multiple of 64
  // and sends the second event.
  harness.clock.advance(1ms);
  for (int i = 0; i < 63; ++i) count_scan_item(harness.context, "/p");
  EXPECT_EQ(harness.events.size(), 1u);  // only every 64th item looks at the clock
  count_scan_item(harness.context, "/p");
  EXPECT_EQ(harness.events.size(), 2u);
}

TEST(ScanThrottle, LiveTreesGoOutAtMostEvery350MsAndCountsKeepTheStoredTree) {
  testing::ScanHarness harness;
  const DiskItemNode live{"/r", "r", "/r", 1, 1, 1, true, std::nullopt, {}};
  // The first live tree is due at once, with no interval to wait out.
  EXPECT_TRUE(partial_tree_due(harness.context));
  publish_partial_tree(harness.context, live);
  ASSERT_EQ(harness.events.size(), 1u);
  EXPECT_TRUE(harness.events[0].partial_result.has_value());

  harness.clock.advance(349ms);
  EXPECT_FALSE(partial_tree_due(harness.context));
  // Publishing checks the interval itself, so a caller that skips partial_tree_due still cannot
  // send trees too often: at 349 ms this call sends nothing.
  publish_partial_tree(harness.context, live);
  EXPECT_EQ(harness.events.size(), 1u);
  harness.clock.advance(1ms);
  EXPECT_TRUE(partial_tree_due(harness.context));

  // A count update carries no tree. Storing it replaces the figures and the path but keeps the
  // last live tree, so a reader of the state does not see the tree vanish between two live trees.
  harness.state.store_progress(DiskScanProgress{9, 8, "/r/x", std::nullopt});
  const DiskScanState state = harness.state.read();
  EXPECT_EQ(state.progress->items_scanned, 9u);
  EXPECT_EQ(state.progress->current_path, "/r/x");
  EXPECT_TRUE(state.progress->partial_result.has_value());
}

}  // namespace
}  // namespace ondra::storage
