/*
 * Checks how a folder tree is walked into nodes and how finished or growing trees are cut down to
 * a size that can be shown. The walk tests feed `walk_disk_directory` from a fake reader, from a
 * computed chain of folders or from real temporary folders, and compare totals, order and
 * grouping. Where several threads are used, the tree of a single thread is the reference. The
 * later tests skip the walk and build nodes by hand for the live-node, trimming and pruning
 * functions. A recurring rule is that children left out are replaced by a group node, so that
 * totals survive.
 */
#include "storage/disk_walk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/child_process.hpp"
#include "storage/fake_directory_reader.hpp"
#include "storage/scan_harness.hpp"

namespace ondra::storage {
namespace {

using testing::FakeDirectoryReader;
using testing::ScanHarness;

// Lists the direct children only and in their stored order, so comparing the result checks sorting
// as well as content.
std::vector<std::string> names_of(const DiskItemNode& node) {
  std::vector<std::string> names;
  for (const DiskItemNode& child : node.children) names.push_back(child.name);
  return names;
}

// Uses the id as name and path too, and counts one file whether or not there are children, so a
// group's file count equals the number of nodes it replaces. Braced values are evaluated left to
// right, which is why testing `children` for emptiness comes before it is moved from.
DiskItemNode node(std::string id, std::uint64_t size, std::vector<DiskItemNode> children = {}) {
  return DiskItemNode{id, id, id, size, 1, 0, !children.empty(), std::nullopt, std::move(children)};
}

// Each call has a harness of its own, so counters and the cancel flag of one walk do not reach the
// next.
DiskItemNode walk(platform::DirectoryReader& reader, const std::string& root, unsigned max_depth = kMaxDepthLimit) {
  ScanHarness harness(max_depth);
  return walk_disk_directory(root, harness.context, reader);
}

TEST(DiskWalk, KeepsFortyChildrenAndGroupsTheSmallestBeyondThirtyNine) {
  // 40 entries fit as they are. With 41, the 39 largest stay and the other two become one group,
  // so both rounds end with 40 children.
  for (const int entries : {40, 41}) {
    FakeDirectoryReader reader;
    reader.folder("/r");
    // The sizes differ by one byte each, from 100 upwards, so f0 and f1 are the smallest whatever
    // order the reader lists them in.
    for (int i = 0; i < entries; ++i) reader.file("/r/f" + std::to_string(i), 100 + static_cast<std::uint64_t>(i));
    const DiskItemNode root = walk(reader, "/r");
    ASSERT_EQ(root.children.size(), 40u) << entries;
    if (entries == 40) {
      EXPECT_EQ(root.children.back().name, "f0");
      continue;
    }
    // The group comes last although its 201 bytes outweigh the largest kept file, which has 140:
    // its place is fixed and not found by size.
    const DiskItemNode& rest = root.children.back();
    EXPECT_EQ(rest.id, "/r::[rest]");
    EXPECT_EQ(rest.name, "[Outros 2 itens menores]");
    EXPECT_EQ(rest.path, "/r");
    EXPECT_EQ(rest.size_bytes, 100u + 101u);
    EXPECT_EQ(rest.file_count, 2u);
    EXPECT_FALSE(rest.is_dir);
    // The kept files run from f40 at index 0 down to f2 at index 38.
    EXPECT_EQ(root.children[38].name, "f2");
    // 41 files of at least 100 bytes plus 0 + 1 + ... + 40 = 820 gives 4,920, so grouping takes
    // nothing from the folder's total.
    EXPECT_EQ(root.size_bytes, 41u * 100 + 40 * 41 / 2);
  }
}

TEST(DiskWalk, OrdersEqualSizesByLowerCaseNameAtTheRootOnly) {
  FakeDirectoryReader reader;
  reader.folder("/r").file("/r/B.txt", 5).file("/r/a.txt", 5).file("/r/Ä.txt", 5).file("/r/ab", 5);
  reader.folder("/r/sub").file("/r/sub/B.txt", 5).file("/r/sub/a.txt", 5);
  const DiskItemNode root = walk(reader, "/r");
  // The subfolder leads with 10 bytes against 5. Among the equal ones lower case decides, so a.txt
  // and ab come before B.txt, and the dot sorts ahead of the letter b.
  EXPECT_EQ(names_of(root), (std::vector<std::string>{"sub", "a.txt", "ab", "B.txt", "Ä.txt"}));
  // Below the root equal sizes are not compared in lower case, so B.txt stays ahead of a.txt.
  EXPECT_EQ(names_of(root.children[0]), (std::vector<std::string>{"B.txt", "a.txt"}));
}

TEST(DiskWalk, LinksAreLeavesInWalkedFoldersAndNothingInSummedOnes) {
  FakeDirectoryReader reader;
  reader.folder("/r").link("/r/junction", 7).folder("/r/deep").link("/r/deep/inner", 9).file("/r/deep/f", 3);
  const DiskItemNode walked = walk(reader, "/r");
  // The folder deep comes first because its link counts there as a leaf: 9 + 3 = 12 bytes against
  // the junction's 7.
  const DiskItemNode& junction = walked.children[1];
  EXPECT_EQ(junction.name, "junction");
  EXPECT_FALSE(junction.is_dir);
  EXPECT_EQ(junction.file_count, 1u);
  EXPECT_EQ(junction.size_bytes, 7u);
  EXPECT_TRUE(junction.children.empty());

  // With a depth limit of 0 the folder deep is summed without becoming a node, and the link of 9
  // bytes inside it is left out. The junction lies directly in the root, which is still walked, so
  // it stays a leaf.
  const DiskItemNode summed = walk(reader, "/r", 0);
  EXPECT_TRUE(names_of(summed) == std::vector<std::string>{"junction"});
  EXPECT_EQ(summed.size_bytes, 7u + 3u);
  // The two files are the junction and f, and the two folders are the root and deep.
  EXPECT_EQ(summed.file_count, 2u);
  EXPECT_EQ(summed.dir_count, 2u);
}

TEST(DiskWalk, DepthLimitLeavesDeeperFoldersInTheTotalsOnly) {
  FakeDirectoryReader reader;
  reader.folder("/r").folder("/r/a").folder("/r/a/b").file("/r/a/b/f", 10).file("/r/a/g", 1);
  // The root is at depth 0 and a at depth 1, so both are nodes. The folder b would be at depth 2,
  // so its 10 bytes, its file and the folder itself show up in the counts of a and of the root but
  // not as a child.
  const DiskItemNode root = walk(reader, "/r", 1);
  ASSERT_EQ(names_of(root), std::vector<std::string>{"a"});
  const DiskItemNode& a = root.children[0];
  EXPECT_EQ(names_of(a), std::vector<std::string>{"g"});
  EXPECT_EQ(a.size_bytes, 11u);
  EXPECT_EQ(a.file_count, 2u);
  EXPECT_EQ(a.dir_count, 2u);
  EXPECT_EQ(root.dir_count, 3u);
}

TEST(DiskWalk, GivesEachFailureItsOwnKindOfNode) {
  FakeDirectoryReader reader;
  // For locked the metadata can be read but the listing fails, while for gone even the metadata is
  // missing. The walk has to tell these two apart.
  reader.folder("/r").folder("/r/locked").unlistable("/r/locked").folder("/r/gone").unreadable_metadata("/r/gone");
  reader.file("/r/old", 1, testing::kFileTimeOf1970 - 1).file("/r/epoch", 2, testing::kFileTimeOf1970);
  const DiskItemNode root = walk(reader, "/r");
  // Sizes are 2, 1, 0 and 0, and the two empty ones fall back to their names, so gone precedes
  // locked.
  ASSERT_EQ(names_of(root), (std::vector<std::string>{"epoch", "old", "gone", "locked"}));
  // A folder that cannot be listed is still known to be one: it keeps its time and counts itself.
  const DiskItemNode& locked = root.children[3];
  EXPECT_TRUE(locked.is_dir);
  EXPECT_EQ(locked.dir_count, 1u);
  EXPECT_TRUE(locked.modified_at_unix_ms.has_value());
  // Without metadata nothing says that this is a folder, so it becomes a leaf with no time and
  // adds nothing to the folder count.
  const DiskItemNode& gone = root.children[2];
  EXPECT_FALSE(gone.is_dir);
  EXPECT_EQ(gone.dir_count, 0u);
  EXPECT_FALSE(gone.modified_at_unix_ms.has_value());
  // One unit before 1970 is an unknown time, while 1970 itself is a known time of 0.
  EXPECT_FALSE(root.children[1].modified_at_unix_ms.has_value());
  EXPECT_EQ(root.children[0].modified_at_unix_ms, 0);
  // The root and locked; gone is not counted.
  EXPECT_EQ(root.dir_count, 2u);
}

TEST(DiskWalk, RootWithoutALastComponentIsItsOwnName) {
  FakeDirectoryReader reader;
  // This path has nothing after its last slash, so the name falls back to the path itself and is
  // not left empty.
  reader.folder("/");
  const DiskItemNode root = walk(reader, "/");
  EXPECT_EQ(root.name, "/");
  EXPECT_EQ(root.path, "/");
}

// "/r", "/r/d", "/r/d/d", ...: one folder in each, and a file at the bottom.
class FolderChain : public platform::DirectoryReader {
 public:
  // The depth is the number of folders named d below "/r". Listings are worked out from the path
  // alone, so a chain of any length needs no stored entries.
  explicit FolderChain(std::size_t depth) : depth_(depth) {}
  bool exists(const std::string&) override { return true; }
  std::optional<platform::EntryMetadata> read_metadata(const std::string&) override {
    return platform::EntryMetadata{platform::kAttributeDirectory, 0, 0, 0};
  }
  platform::Listing list_directory(const std::string& path, std::vector<platform::DirectoryEntry>& entries,
                                   const platform::ListingBudget&) override {
    // The root path has 2 characters and each "/d" adds 2, so "/r/d/d" gives (6 - 2) / 2 = 2
    // levels. This holds only while the names stay one character long.
    const bool bottom = (path.size() - 2) / 2 == depth_;
    // Assigning replaces whatever the caller's vector held, so entries of a folder listed earlier
    // cannot remain.
    entries = {bottom ? platform::DirectoryEntry{"f", {platform::kAttributeArchive, 0, 42, 0}}
                      : platform::DirectoryEntry{"d", {platform::kAttributeDirectory, 0, 0, 0}}};
    return {true, false};
  }
  std::string display_text(std::string_view native) override { return std::string(native); }

 private:
  std::size_t depth_;
};

TEST(DiskWalk, WalksAFolderChainOnASmallStack) {
  constexpr std::size_t kDepth = 5000;
  FolderChain chain(kDepth);
  // Declared outside the thread so that the tree is still there once the thread has ended.
  DiskItemNode root;
  auto walk_chain = [&] { root = walk(chain, "/r"); };
  // A walk that recursed per folder would overflow a 256 KiB stack long before the bottom.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 262,144 bytes over 5,001 folders leaves about 52 bytes for each, too little for a call frame
  // that handles a folder.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  // The thread function is a plain function pointer, so the lambda passed here captures nothing
  // and reaches the walk through the void pointer.
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* work) -> void* {
                  (*static_cast<decltype(walk_chain)*>(work))();
                  return nullptr;
                },
                &walk_chain),
            0);
  // The join must come before the root is read, and before `walk_chain`, which the thread uses by
  // address, goes out of scope.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(root.size_bytes, 42u);
  // The 5,000 folders of the chain and "/r" itself.
  EXPECT_EQ(root.dir_count, kDepth + 1);
}

TEST(DiskWalk, CancelStopsBeforeTheNextEntryAndKeepsWhatWasGathered) {
  // Run with one thread and with the default number, since cancelling has to give the same result
  // either way.
  for (const unsigned threads : {1u, default_walk_threads()}) {
    FakeDirectoryReader reader;
    reader.folder("/r").file("/r/a", 1).file("/r/b", 2).folder("/r/c").file("/r/c/d", 3);
    ScanHarness harness;
    harness.context.walk_threads = threads;
    // Set before the walk starts, so the outcome does not depend on timing. The root still comes
    // back as a folder node, but with no folder counted and no item handled.
    harness.cancel = true;
    const DiskItemNode cancelled = walk_disk_directory("/r", harness.context, reader);
    EXPECT_TRUE(cancelled.is_dir) << threads;
    EXPECT_EQ(cancelled.dir_count, 0u) << threads;
    EXPECT_EQ(harness.context.items.load(), 0u) << threads;
  }
}

// Six folders of five with three files each, below a temporary root removed at the end.
class RealTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(root_);
    for (int a = 0; a < 6; ++a)
      for (int b = 0; b < 5; ++b) {
        // Gives a0 to a5, each with b0 to b4, each of those with one folder c that holds the
        // files. The files have 0 to 3 bytes, and in a0 all five folders add up to 3, so equal
        // sizes occur and their order must not depend on which thread finished first.
        const auto folder = root_ / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) / "c";
        std::filesystem::create_directories(folder);
        for (int f = 0; f < 3; ++f)
          std::ofstream(folder / ("f" + std::to_string(f))) << std::string((a * b + f) % 4, 'x');
      }
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Builds the tree from the disk anew with a fresh harness. The JSON form is returned because it
  // compares names, order, times and totals at once.
  core::Json tree_with_threads(unsigned threads) {
    ScanHarness harness;
    harness.context.walk_threads = threads;
    return to_json(walk_disk_directory(root_.string(), harness.context, platform::system_directory_reader()));
  }

  const std::filesystem::path root_ =
      std::filesystem::temp_directory_path() / ("ondra-walk-" + std::to_string(::getpid()));
};

TEST_F(RealTree, ManyThreadsBuildTheSameTreeAsOne) {
  EXPECT_EQ(tree_with_threads(1), tree_with_threads(4));
  const auto tree = tree_with_threads(4);
  EXPECT_EQ(tree["fileCount"], 6 * 5 * 3);
  // The root, 6 folders a, 30 folders b and 30 folders c make 67; the files are 90.
  EXPECT_EQ(tree["dirCount"], 1 + 6 + 6 * 5 * 2);
}

TEST_F(RealTree, ALinkBackUpTheTreeIsCountedAndNotFollowed) {
  // Following this link would add the 15 files below a0 a second time. It counts as one file
  // instead, giving 91, and the folder count stays at 67.
  std::filesystem::create_directory_symlink(root_ / "a0", root_ / "a1" / "loop");
  EXPECT_EQ(tree_with_threads(1), tree_with_threads(4));
  const auto tree = tree_with_threads(4);
  EXPECT_EQ(tree["fileCount"], 6 * 5 * 3 + 1);
  EXPECT_EQ(tree["dirCount"], 1 + 6 + 6 * 5 * 2);
}

#ifndef _WIN32
// A chain of folders far deeper than a path can be written (PATH_MAX) is walked whole: every
// folder and file is counted at its size, whether the deep levels are nodes or only summed.
class DeepTree : public ::testing::Test {
 protected:
  // The outcome of the command is dropped on purpose, and the one-minute deadline keeps a stuck
  // removal from holding up the run.
  void TearDown() override {
    // A path this deep is past std::filesystem; rm works relative to each folder.
    (void)core::run_hidden_with_deadline(core::hidden_command("rm", {"-rf", root_.string()}), std::chrono::minutes(1),
                                         std::chrono::milliseconds(10), core::kMessageOutputCap);
  }

  // `levels` folders named `name_bytes` bytes each, one inside the other; a file of 10^k bytes
  // at every thousandth level. Made relative to each new folder.
  void make_chain(int levels, std::size_t name_bytes) {
    std::filesystem::create_directories(root_);
    // From here on the code holds an open folder and names things relative to it, so no call has
    // to pass more than one name.
    int folder = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::string name(name_bytes, 'd');
    std::uint64_t size = 1;
    for (int level = 1; level <= levels; ++level) {
      ASSERT_EQ(::mkdirat(folder, name.c_str(), 0700), 0) << level;
      // The inner folder is opened before the outer one is closed, because the open is relative to
      // it. At most two folders are open at once, so the depth does not use up descriptors.
      const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(folder);
      folder = inner;
      ASSERT_GE(folder, 0) << level;
      if (level % 1000 != 0) continue;
      const int file = ::openat(folder, "f.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(file, 0);
      const std::string bytes(size, 'x');
      ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(file);
      // The expected totals are gathered while the files are made. Sizes grow tenfold, so 3,000
      // levels give 3 files of 1, 10 and 100 bytes, and the digits of a wrong sum show which file
      // was missed.
      files_ += 1;
      bytes_ += size;
      size *= 10;
    }
    ::close(folder);
  }

  const std::filesystem::path root_ =
      std::filesystem::temp_directory_path() / ("ondra-deep-" + std::to_string(::getpid()));
  // What `make_chain` has written so far, and so what a complete walk must report.
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
};

TEST_F(DeepTree, AChainDeeperThanAPathCanBeWrittenIsWalkedWhole) {
  // A level takes 256 bytes with its slash, so on Linux, where PATH_MAX is 4,096, the path is too
  // long by level 16. Nearly all of the chain lies beyond that.
  constexpr int kLevels = 3000;
  make_chain(kLevels, 255);  // 768,000 bytes of path at the bottom
  struct Case {
    unsigned max_depth;  // levels below it are summed, not made nodes
    unsigned threads;
  };
  // A node depth of 3 leaves almost the whole chain to summing, while the highest limit makes
  // nodes as far down as is allowed. The last case repeats that with threads sharing the work.
  for (const Case c : {Case{3, 1}, Case{kMaxDepthLimit, 1}, Case{kMaxDepthLimit, 4}}) {
    SCOPED_TRACE(std::to_string(c.max_depth) + " levels of nodes, " + std::to_string(c.threads) + " threads");
    ScanHarness harness(c.max_depth);
    harness.context.walk_threads = c.threads;
    const DiskItemNode tree = walk_disk_directory(root_.string(), harness.context, platform::system_directory_reader());
    EXPECT_EQ(tree.size_bytes, bytes_);
    EXPECT_EQ(tree.file_count, files_);
    EXPECT_EQ(tree.dir_count, static_cast<std::uint64_t>(kLevels) + 1);
  }
}

#endif

// Pool threads that wait for work take the subfolders of a folder at any depth, so a wide
// folder far below the root is shared out; the tree stays the one a single thread builds.
TEST(DiskWalk, AWideFolderFarBelowTheRootGivesTheSameTreeOnManyThreads) {
  FakeDirectoryReader reader;
  reader.folder("/r").folder("/r/a").folder("/r/a/b").folder("/r/a/b/c").folder("/r/a/b/c/d");
  reader.file("/r/top", 7);
  // 45 folders are more than the 40 children a node keeps, so the result also depends on which of
  // them are grouped. They weigh 3 to 9 bytes with many ties, which would expose an order that
  // follows the threads.
  for (int i = 0; i < 45; ++i) {
    const std::string wide = "/r/a/b/c/d/w" + std::to_string(i);
    reader.folder(wide).file(wide + "/f", static_cast<std::uint64_t>(i % 7));
    for (int j = 0; j < 3; ++j)
      reader.folder(wide + "/s" + std::to_string(j)).file(wide + "/s" + std::to_string(j) + "/g", 1);
  }
  auto tree_with_threads = [&](unsigned threads) {
    ScanHarness harness;
    harness.context.walk_threads = threads;
    return to_json(walk_disk_directory("/r", harness.context, reader));
  };
  const core::Json one = tree_with_threads(1);
  EXPECT_EQ(one["fileCount"], 1 + 45 * 4);
  // The five folders from r to d, and 45 wide ones with three subfolders each: 5 + 45 * 4 = 185.
  // Files come to 181.
  EXPECT_EQ(one["dirCount"], 5 + 45 * 4);
  // Repeated because threads interleave differently from run to run, and one matching result could
  // be luck.
  for (int run = 0; run < 5; ++run) EXPECT_EQ(tree_with_threads(default_walk_threads()), one);
}

TEST(LiveNode, KeepsFifteenLargestAndAGroupOrderedBySize) {
  std::vector<DiskItemNode> children;
  for (int i = 0; i < 17; ++i) children.push_back(node("c" + std::to_string(i), 10 + static_cast<std::uint64_t>(i)));
  // The totals 1, 2 and 3 are handed in and differ from what the children add up to. They must be
  // kept as given, which the last check confirms for the size.
  const DiskItemNode live = build_live_node("/r", "r", std::nullopt, 1, 2, 3, children);
  ASSERT_EQ(live.children.size(), 16u);
  // The group of c0 and c1 (21 bytes) outweighs the kept c2 .. c10.
  EXPECT_EQ(live.children[0].name, "c16");
  // Sizes run from 26 for c16 down to 21 for c11, and the group also has 10 + 11 = 21. It follows
  // the child it ties with and precedes c10 with 20, so unlike in a finished tree its place is
  // found by size.
  EXPECT_EQ(live.children[6].name, "[Outros 2 itens em análise]");
  EXPECT_EQ(live.children[6].id, "/r::[stream-rest]");
  EXPECT_EQ(live.children[6].size_bytes, 21u);
  EXPECT_EQ(live.children[7].name, "c10");
  EXPECT_EQ(live.size_bytes, 1u);
}

TEST(LiveNode, TrimmingReplacesChildrenAtTheDepthLimitWithOneGroup) {
  const DiskItemNode tree =
      node("/r", 30, {node("/r/a", 20, {node("/r/a/x", 15), node("/r/a/y", 3), node("/r/a/z", 2)}), node("/r/b", 10)});
  // The folder a sits at the depth limit, so its children of 15, 3 and 2 bytes merge into one
  // group of 20. The child limit of 16 plays no part here.
  const DiskItemNode trimmed = trim_live_node(tree, 1, 16);
  ASSERT_EQ(names_of(trimmed), (std::vector<std::string>{"/r/a", "/r/b"}));
  const DiskItemNode& a = trimmed.children[0];
  ASSERT_EQ(a.children.size(), 1u);
  EXPECT_EQ(a.children[0].id, "/r/a::[stream-depth]");
  EXPECT_EQ(a.children[0].name, "[Níveis abaixo ainda em análise]");
  EXPECT_EQ(a.children[0].size_bytes, 20u);
  // A node that had no children gets no group, since nothing is hidden below it.
  EXPECT_TRUE(trimmed.children[1].children.empty());

  // Now the child limit cuts in place of the depth: of three children one is kept and two are
  // grouped, because the group takes one of the two places.
  const DiskItemNode capped = trim_live_node(tree, 5, 2);
  EXPECT_EQ(names_of(capped.children[0]), (std::vector<std::string>{"/r/a/x", "[Outros 2 itens em análise]"}));
}

// `fanout` folders a level, `levels` deep, under long names, each folder the sum of its
// children: the Part's trim alone would write megabytes of it.
DiskItemNode wide_tree(const std::string& path, unsigned levels, unsigned fanout, std::uint64_t& next_size) {
  // The counter is shared by the whole recursion, so leaves get varied sizes from 1 to 997 that
  // are the same on each run.
  if (levels == 0) return node(path, next_size++ % 997 + 1);
  std::vector<DiskItemNode> kids;
  std::uint64_t total = 0;
  for (unsigned i = 0; i < fanout; ++i) {
    kids.push_back(wide_tree(path + "/" + std::string(40, 'n') + std::to_string(i), levels - 1, fanout, next_size));
    total += kids.back().size_bytes;
  }
  return node(path, total, std::move(kids));
}

// Measures a tree the way the budget does, in bytes of written JSON, so long names count and not
// just the number of nodes.
std::size_t text_bytes(const DiskItemNode& tree) {
  std::string text;
  core::JsonWriter out(text);
  write_json(out, tree);
  return text.size();
}

// Group nodes stand in for what was left out, so a node's children still add up to it.
void expect_children_add_up(const DiskItemNode& tree) {
  // A leaf has nothing to add up, and a node cut to no children at all passes as well.
  if (tree.children.empty()) return;
  std::uint64_t sum = 0;
  for (const DiskItemNode& child : tree.children) {
    sum += child.size_bytes;
    expect_children_add_up(child);
  }
  EXPECT_EQ(sum, tree.size_bytes) << tree.id;
}

TEST(LiveNode, TrimWithinABudgetKeepsTheUpperLevelsAndEveryTotal) {
  std::uint64_t sizes = 0;
  const DiskItemNode tree = wide_tree("/r", 4, 12, sizes);
  const DiskItemNode unbounded = trim_live_node(tree, kPublishedTreeDepth, kLiveChildLimit);
  // Makes sure that the tree is really too large, as the budgets below would prove nothing if it
  // fitted anyway.
  ASSERT_GT(text_bytes(unbounded), 1'000'000u);
  // From room for next to nothing, through a middle value, to the budget used for live trees. The
  // limit must hold and the totals must survive in all three.
  for (const std::size_t budget : {std::size_t{300}, std::size_t{4096}, kLiveTreeByteBudget}) {
    const DiskItemNode trimmed = trim_live_node(tree, kPublishedTreeDepth, kLiveChildLimit, budget);
    EXPECT_LE(text_bytes(trimmed), budget) << budget;
    EXPECT_EQ(trimmed.size_bytes, tree.size_bytes);
    expect_children_add_up(trimmed);
  }
  // With room for the first level, it is the largest children in order, and the deeper
  // levels go where the budget allows.
  const DiskItemNode trimmed = trim_live_node(tree, kPublishedTreeDepth, kLiveChildLimit, kLiveTreeByteBudget);
  // All 12 folders of the first level are there, with no group among them.
  ASSERT_EQ(trimmed.children.size(), 12u);
  EXPECT_EQ(trimmed.children[0].id, unbounded.children[0].id);
  EXPECT_FALSE(trimmed.children[0].children.empty());
  // A trim that stopped early would also stay within the budget, so at least half of it has to be
  // used.
  EXPECT_GT(text_bytes(trimmed), kLiveTreeByteBudget / 2);
  // A budget without room for any child gives the root alone.
  EXPECT_TRUE(trim_live_node(tree, kPublishedTreeDepth, kLiveChildLimit, 10).children.empty());
}

TEST(PruneTree, SharesTheBudgetByChildSize) {
  // Ten equal children that share the given size, so a tree of this kind has 11 nodes before
  // pruning.
  auto with_grandchildren = [](std::string id, std::uint64_t size) {
    std::vector<DiskItemNode> kids;
    for (int i = 0; i < 10; ++i) kids.push_back(node(id + "/" + std::to_string(i), size / 10));
    return node(id, size, std::move(kids));
  };
  // The full tree has 1 + 3 + 30 = 34 nodes against a budget of 10. The return value is the number
  // of nodes left, here 7, which may be below the budget.
  DiskItemNode tree =
      node("/r", 100, {with_grandchildren("/r/a", 50), with_grandchildren("/r/b", 30), with_grandchildren("/r/c", 20)});
  // Budgets 4, 2 and 2: each child keeps itself and a group of its ten children.
  EXPECT_EQ(prune_disk_tree(tree, 10), 1u + 2 + 2 + 2);
  for (const DiskItemNode& child : tree.children) {
    ASSERT_EQ(child.children.size(), 1u);
    EXPECT_EQ(child.children[0].name, "[Outros 10 itens agregados]");
    // The group takes its id from the path of the node it belongs to, so groups under different
    // folders have different ids.
    EXPECT_EQ(child.children[0].id, child.path + "::[budget]");
  }
}

TEST(PruneTree, GroupsAllChildrenThatTheBudgetCannotHold) {
  std::vector<DiskItemNode> kids;
  // After the root, 9 places of the 10 are left for 12 children. They are not kept in part: all of
  // them go into one group, which leaves 2 nodes.
  for (int i = 0; i < 12; ++i) kids.push_back(node("/r/" + std::to_string(i), 5));
  DiskItemNode tree = node("/r", 60, std::move(kids));
  EXPECT_EQ(prune_disk_tree(tree, 10), 2u);
  ASSERT_EQ(tree.children.size(), 1u);
  EXPECT_EQ(tree.children[0].name, "[Outros 12 itens agregados]");
  EXPECT_EQ(tree.children[0].size_bytes, 60u);
  // Each node built by the helper counts as one file, so the group adds up to 12.
  EXPECT_EQ(tree.children[0].file_count, 12u);
}

TEST(PruneTree, EmptyNodeKeepsOnlyItsChildren) {
  // With a total of 0 there are no proportions by which to share a budget. The direct children
  // stay and what lies below them is dropped without a group, even though all 4 nodes would fit in
  // 10.
  DiskItemNode tree = node("/r", 0, {node("/r/a", 0, {node("/r/a/x", 0)}), node("/r/b", 0)});
  EXPECT_EQ(prune_disk_tree(tree, 10), 3u);
  EXPECT_TRUE(tree.children[0].children.empty());
  // Counting the tree again shows that the returned number describes what is really left.
  EXPECT_EQ(count_tree_nodes(tree), 3u);
}

}  // namespace
}  // namespace ondra::storage
