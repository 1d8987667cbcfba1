// This machine's folder listing and its budget: a folder of 300,000 entries made in a
// temporary folder is read only as far as its walk's budget goes, and a root named by the
// system is listed through a link in its place while a folder below a root never is.
#include "platform/directory_listing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ondra::platform {
namespace {

namespace fs = std::filesystem;

// Far above the 2,500 entries used as a walk's budget, so a listing that ignored its limit would
// be plain in the count.
constexpr std::size_t kHugeFolderEntries = 300'000;

class HugeFolder : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one folder and must not change it. The
  // process id in the name keeps simultaneous runs apart.
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("ondra-listing-" + std::to_string(::getpid())));
    fs::remove_all(*root_);
    fs::create_directories(*root_ / "huge");
    const std::string folder = (*root_ / "huge").string();
    for (std::size_t i = 0; i < kHugeFolderEntries; ++i) {
      const int fd = ::open((folder + "/f" + std::to_string(i) + ".txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  static std::string huge() { return (*root_ / "huge").string(); }

  // Static because the suite's setup runs before any test object exists; the teardown deletes it.
  static fs::path* root_;
  std::vector<DirectoryEntry> entries_;
};

fs::path* HugeFolder::root_ = nullptr;

TEST_F(HugeFolder, AListingReadsNoMoreEntriesThanItsBudgetAllowsAndSaysItWasCut) {
  struct Case {
    const char* what;
    std::uint64_t most_entries;
    std::size_t listed;
    bool cut;
  };
  // A listing is cut only if entries remain unread: a limit equal to the folder's size is not a
  // cut. With no entry left the folder still counts as listed, but with nothing in it.
  const Case cases[] = {
      {"a walk's remaining 2,500 entries", 2500, 2500, true},
      {"no entry left", 0, 0, true},
      {"room for every entry", kHugeFolderEntries, kHugeFolderEntries, false},
      {"no limit", ListingBudget::whole().most_entries, kHugeFolderEntries, false},
  };
  for (const Case& c : cases) {
    // The same vector serves all cases, so a listing must replace its contents: the case for 0
    // follows one that left 2,500 entries in it.
    const Listing listing =
        system_directory_reader().list_directory(huge(), entries_, ListingBudget::of_walk(c.most_entries, nullptr));
    EXPECT_TRUE(listing.listed) << c.what;
    EXPECT_EQ(entries_.size(), c.listed) << c.what;
    EXPECT_EQ(listing.cut, c.cut) << c.what;
  }
}

TEST_F(HugeFolder, AListingStopsOnceItsWalkIsSpentAndAsksOnlyEveryFewHundredEntries) {
  int asked = 0;
  // Answers true on the third question and counts through a reference, so the count survives if
  // the callback is copied.
  const auto spent_on_third_ask = [&asked] { return ++asked == 3; };
  const Listing listing =
      system_directory_reader().list_directory(huge(), entries_, ListingBudget::of_walk(2500, spent_on_third_ask));
  EXPECT_TRUE(listing.cut);
  // The first question comes after a full batch, not before the first entry, so three questions
  // mean three batches. That total must stay below 2,500, or the entry limit would cut first.
  EXPECT_EQ(entries_.size(), 3 * ListingBudget::kSpentAskedEvery);
  EXPECT_EQ(asked, 3);
}

class RootLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-listing-links-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "second-disk" / "Downloads");
    ::close(::open((root_ / "second-disk" / "Downloads" / "setup.zip").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    // The link stands where the real Downloads folder would be, and its target holds a single file
    // to recognise it by.
    fs::create_directory_symlink(root_ / "second-disk" / "Downloads", root_ / "Downloads");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(RootLinks, ANamedRootIsListedThroughALinkInItsPlaceAndAFolderBelowARootIsNot) {
  std::vector<DirectoryEntry> entries;
  const std::string link = (root_ / "Downloads").string();
  // The path and the limit of 10 are the same in both calls; only the kind of budget decides
  // whether the link is followed.
  const Listing as_root = system_directory_reader().list_directory(link, entries, ListingBudget::of_root(10, nullptr));
  EXPECT_TRUE(as_root.listed);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "setup.zip");
  const Listing below = system_directory_reader().list_directory(link, entries, ListingBudget::of_walk(10, nullptr));
  EXPECT_FALSE(below.listed);
  // A refused folder also empties the vector, which still held setup.zip from the call before.
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace ondra::platform
