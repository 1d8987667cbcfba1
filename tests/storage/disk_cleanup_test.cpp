// Cleanup measuring over an in-memory listing, and cleaning over seeded temporary trees:
// no test here reads or changes a real folder of the machine.
#include "storage/disk_cleanup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <utility>

#include "fake_directory_reader.hpp"
#include "platform/protected_folders.hpp"
#include "platform/text_case.hpp"
#include "tree_hash.hpp"

namespace ondra::storage {
namespace {

namespace fs = std::filesystem;
using testing::FakeDirectoryReader;

// A recycle bin held in memory: a test sets its contents and which calls fail, then reads back how
// often they ran. Its contents carry over between calls, so consecutive cleanings in one test see
// what the previous one left.
class FakeRecycleBin : public platform::RecycleBin {
 public:
  core::Result<platform::RecycleBinContents> query(const platform::BinMeasureBudget&) override {
    ++queries;
    if (query_fails) return core::fail(platform::recycle_bin_query_failure_text(0x80070005));
    return contents;
  }
  core::Status empty() override {
    // Counted before the failure check, so a refused emptying adds to the count as well.
    ++emptyings;
    if (empty_fails) {
      // A refusal can still have removed part of the contents. With left_after_failure set, the
      // next query reports that remainder; without it, the contents stay as they were, as if
      // nothing had been deleted.
      if (left_after_failure) contents = *left_after_failure;
      return core::fail("falhou");
    }
    contents = {};
    return core::ok_status();
  }
  platform::RecycleBinContents contents;
  bool query_fails = false;
  bool empty_fails = false;
  std::optional<platform::RecycleBinContents> left_after_failure;  // what a failed emptying left
  int queries = 0;
  int emptyings = 0;
};

// Time that moves on reading alone, so a time budget can be tested without waiting. The step is
// added before the value is returned: with a step of 500 ms the first reading gives 500 ms, and
// the fourth, at 2,000 ms, lies 1.5 s after the first. A step of zero freezes the clock.
struct FakeClock {
  core::Instant now{};
  std::chrono::milliseconds step{0};  // added on every reading
  core::Instant read() {
    now += step;
    return now;
  }
};

class Measuring : public ::testing::Test {
 protected:
  // Wires the fakes into a system. It keeps pointers to the reader and the bin and reaches the
  // clock through this, so it must not outlive the fixture, and changes made to those fakes later
  // are seen. The locations are copied into the lambda instead: a test that edits its own
  // CleanupLocations afterwards has to build a new system.
  CleanupSystem system_for(platform::CleanupLocations where) {
    CleanupSystem system;
    system.reader = &reader_;
    system.recycle_bin = &bin_;
    system.locations = [where] { return where; };
    system.clock = [this] { return clock_.read(); };
    return system;
  }
  // Measures a single temporary folder with every other location left unset. Definitions are
  // picked by position throughout these tests (0 here, 2 for the browser caches, 7 for the recycle
  // bin), so reordering that list would make them measure a different category.
  CleanupCategory measure_temp(const std::string& folder) {
    platform::CleanupLocations where;
    where.user_temp = folder;
    const CleanupSystem system = system_for(where);
    return measure_cleanup_category(system, cleanup_category_definitions(system)[0]);
  }

  FakeDirectoryReader reader_;
  FakeRecycleBin bin_;
  FakeClock clock_;
};

// Each row reaches at most one limit. File 2,501 is still counted as an item, but its byte is not
// added, hence 2,500 bytes against 2,501 items. The deep row loses no bytes and is partial all the
// same: arriving at the depth limit is enough, even when the folder there is empty. Its two items
// are f0 and a, since items are the direct entries of the measured folder.
TEST_F(Measuring, BudgetsMarkTheEstimatePartialOnlyWhenALimitIsReached) {
  struct Case {
    const char* what;
    int top_files;
    bool deep_empty_folder;
    std::chrono::milliseconds clock_step;
    std::uint64_t bytes;
    std::uint64_t items;
    bool partial;
  };
  const Case cases[] = {
      {"2,500 files are measured in full", 2500, false, std::chrono::milliseconds(0), 2500, 2500, false},
      {"one more path after the 2,500th file", 2501, false, std::chrono::milliseconds(0), 2500, 2501, true},
      {"an empty folder at depth 4", 1, true, std::chrono::milliseconds(0), 1, 2, true},
      {"1.5 s passed by the third entry", 10, false, std::chrono::milliseconds(500), 2, 3, true},
  };
  for (const Case& c : cases) {
    // Starts each row from an empty listing; otherwise the thousands of files from the rows before
    // would still be there. The object is assigned in place, so its address, which the system
    // points to, stays the same.
    reader_ = FakeDirectoryReader();
    reader_.folder("/seed/temp");
    for (int i = 0; i < c.top_files; ++i) reader_.file("/seed/temp/f" + std::to_string(i), 1);
    if (c.deep_empty_folder)
      reader_.folder("/seed/temp/a")
          .folder("/seed/temp/a/b")
          .folder("/seed/temp/a/b/c")
          .folder("/seed/temp/a/b/c/d")
          .folder("/seed/temp/a/b/c/d/e");
    clock_ = FakeClock{{}, c.clock_step};
    const CleanupCategory category = measure_temp("/seed/temp");
    EXPECT_EQ(category.available_bytes, c.bytes) << c.what;
    EXPECT_EQ(category.item_count, c.items) << c.what;
    EXPECT_EQ(category.is_partial, c.partial) << c.what;
    EXPECT_FALSE(category.unavailable_reason) << c.what;
  }
}

// The path budget is shared by the whole category and is not renewed per folder. d0 and d1 use
// 1,000 files each, which leaves 500 of the 2,500 for d2: 500 files of 2 bytes are the 1,000 bytes
// expected. The folders themselves take nothing from the budget here, and d3 to d9 are not counted
// as items.
TEST_F(Measuring, BudgetRunningOutInsideTheThirdFolderKeepsItsBytesSoFar) {
  reader_.folder("/seed/temp");
  for (int folder = 0; folder < 10; ++folder) {
    const std::string path = "/seed/temp/d" + std::to_string(folder);
    reader_.folder(path);
    for (int file = 0; file < 1000; ++file) reader_.file(path + "/f" + std::to_string(file), 2);
  }
  const CleanupCategory category = measure_temp("/seed/temp");
  EXPECT_EQ(category.item_count, 3u);
  ASSERT_EQ(category.largest_items.size(), 3u);
  EXPECT_EQ(category.largest_items[2].name, "d2");
  EXPECT_EQ(category.largest_items[2].size_bytes, 1000u);
  EXPECT_TRUE(category.is_partial);
}

// Following the junction would add 99 bytes to the 13 × 7 = 91 expected. The list of largest items
// stops at 12 while the count and the total still cover all 13 files. With equal sizes the order
// must be the one of the listing: sorted by name, same10 would come directly after same1.
TEST_F(Measuring, LinksAreNeitherListedNorMeasuredAndEqualSizesKeepListingOrder) {
  reader_.folder("/seed/temp").link("/seed/temp/junction").file("/seed/temp/junction/inside", 99);
  for (int i = 0; i < 13; ++i) reader_.file("/seed/temp/same" + std::to_string(i), 7);
  const CleanupCategory category = measure_temp("/seed/temp");
  EXPECT_EQ(category.item_count, 13u);
  EXPECT_EQ(category.available_bytes, 91u);
  ASSERT_EQ(category.largest_items.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(category.largest_items[i].name, "same" + std::to_string(i));
}

// Unavailable means that there is no folder to measure. A folder that exists but can't be listed
// gives zero bytes with no reason and is not marked partial, while a missing path and a path that
// names a file both give the not-found text.
TEST_F(Measuring, AvailabilityFollowsWhetherAnyFolderExists) {
  reader_.folder("/seed/unlistable").unlistable("/seed/unlistable").file("/seed/a-file", 5);
  const CleanupCategory unlistable = measure_temp("/seed/unlistable");
  EXPECT_EQ(unlistable.available_bytes, 0u);
  EXPECT_FALSE(unlistable.unavailable_reason);
  EXPECT_FALSE(unlistable.is_partial);
  EXPECT_EQ(measure_temp("/seed/missing").unavailable_reason, std::string(kFolderNotFoundText));
  EXPECT_EQ(measure_temp("/seed/a-file").unavailable_reason, std::string(kFolderNotFoundText));
}

TEST_F(Measuring, BrowserCandidatesCoverEveryProfileAndMissingBrowsersStayListed) {
  // Of these subfolders, "Default" and "Profile 2" count as profiles; "Profiles" and "Guest"
  // resemble them but must be left out. Default is added last and still has to come first in the
  // candidates.
  reader_.folder("/seed/edge")
      .folder("/seed/edge/Profile 2")
      .folder("/seed/edge/Profiles")
      .folder("/seed/edge/Guest")
      .folder("/seed/edge/Default")
      .folder("/seed/edge/Default/Cache")
      .folder("/seed/edge/Default/Cache/Cache_Data")
      .file("/seed/edge/Default/Cache/Cache_Data/x", 10);
  reader_.folder("/seed/firefox")
      .folder("/seed/firefox/abc.default")
      .folder("/seed/firefox/abc.default/cache2")
      .file("/seed/firefox/abc.default/cache2/y", 4);
  platform::CleanupLocations where;
  where.chromium_user_data = {"/seed/edge", "/seed/chrome"};
  where.firefox_profiles = "/seed/firefox";
  const CleanupSystem system = system_for(where);
  const CleanupCategoryDefinition browsers = cleanup_category_definitions(system)[2];
  std::vector<std::string> folders = browsers.folders;
  // The candidates are joined with the platform's separator, so it is normalised to let one
  // expected list serve on each platform.
  for (std::string& folder : folders) std::replace(folder.begin(), folder.end(), platform::kPathSeparator, '/');
  // A candidate need not exist. Chrome has no folder in this listing and is still given the three
  // cache folders of Default, and Edge's Code Cache is named although it is absent. The Firefox
  // entry comes from the profile folder actually found.
  EXPECT_EQ(folders,
            (std::vector<std::string>{"/seed/edge/Default/Cache/Cache_Data", "/seed/edge/Default/Code Cache",
                                      "/seed/edge/Default/GPUCache", "/seed/edge/Profile 2/Cache/Cache_Data",
                                      "/seed/edge/Profile 2/Code Cache", "/seed/edge/Profile 2/GPUCache",
                                      "/seed/chrome/Default/Cache/Cache_Data", "/seed/chrome/Default/Code Cache",
                                      "/seed/chrome/Default/GPUCache", "/seed/firefox/abc.default/cache2"}));
  const CleanupCategory measured = measure_cleanup_category(system, browsers);
  // 10 bytes from Edge and 4 from Firefox. One existing candidate is enough to make the category
  // available, so the missing ones set no reason.
  EXPECT_EQ(measured.available_bytes, 14u);
  EXPECT_FALSE(measured.unavailable_reason);
}

TEST_F(Measuring, ALinkOrMountPointInALevelOrInsideCountsNothing) {
  // Default is a link and Profile 1's Cache a mount point, both put there after the listing
  // of candidates: the cleaning would not enter them, so neither is measured.
  reader_.folder("/seed/edge")
      .folder("/seed/edge/Profile 1")
      .folder("/seed/edge/Profile 2")
      .folder("/seed/edge/Profile 2/Cache")
      .folder("/seed/edge/Profile 2/Cache/Cache_Data")
      .file("/seed/edge/Profile 2/Cache/Cache_Data/counted", 3)
      .folder("/seed/edge/Profile 2/Cache/Cache_Data/real")
      .file("/seed/edge/Profile 2/Cache/Cache_Data/real/counted", 4)
      .link("/seed/edge/Profile 2/Cache/Cache_Data/mounted")
      .file("/seed/edge/Profile 2/Cache/Cache_Data/mounted/not-counted", 50)
      .folder("/seed/edge/Profile 2/Cache/Cache_Data/real/deeper")
      .link("/seed/edge/Profile 2/Cache/Cache_Data/real/deeper/mounted")
      .file("/seed/edge/Profile 2/Cache/Cache_Data/real/deeper/mounted/not-counted", 60)
      .link("/seed/edge/Default")
      .file("/seed/edge/Default/Cache/Cache_Data/not-counted", 70)
      .link("/seed/edge/Profile 1/Cache")
      .file("/seed/edge/Profile 1/Cache/Cache_Data/not-counted", 80);
  platform::CleanupLocations where;
  where.chromium_user_data = {"/seed/edge"};
  const CleanupSystem system = system_for(where);
  const CleanupCategory measured = measure_cleanup_category(system, cleanup_category_definitions(system)[2]);
  // 3 + 4 bytes from the two real files. The sizes behind the links (50, 60, 70 and 80) are all
  // different from these, so a wrong total tells which link was entered. The 60 lies two folders
  // down, which checks that links are tested at every depth reached here and not just among the
  // direct entries.
  EXPECT_EQ(measured.available_bytes, 7u);
  EXPECT_EQ(measured.item_count, 2u);  // "counted" and "real"; the mount point is no item
  EXPECT_FALSE(measured.unavailable_reason);

  where.chromium_user_data = {"/seed/edge-links-only"};
  reader_.folder("/seed/edge-links-only").link("/seed/edge-links-only/Default");
  // A second system is needed because the first one holds its own copy of the locations. Here the
  // sole profile is a link, and a candidate that can be reached only through a link counts as not
  // found.
  const CleanupSystem links_only = system_for(where);
  EXPECT_EQ(measure_cleanup_category(links_only, cleanup_category_definitions(links_only)[2]).unavailable_reason,
            std::string(kFolderNotFoundText));
}

TEST_F(Measuring, RecycleBinReportsItsContentsOrItsFailure) {
  const CleanupSystem system = system_for({});
  const CleanupCategoryDefinition bin = cleanup_category_definitions(system)[7];
  // An empty bin is still an available category: its missing reason is written to JSON as null, so
  // zero bytes can be told apart from a failed query.
  EXPECT_EQ(to_json(measure_cleanup_category(system, bin))["unavailableReason"], nullptr);
  // The system points to bin_, so the contents and the failure set from here on reach the next
  // measurement without rebuilding it.
  bin_.contents = {4096, 3};
  const CleanupCategory full = measure_cleanup_category(system, bin);
  EXPECT_EQ(full.available_bytes, 4096u);
  EXPECT_EQ(full.item_count, 3u);
  bin_.query_fails = true;
  EXPECT_EQ(measure_cleanup_category(system, bin).unavailable_reason,
            "A Lixeira do Windows não pôde ser consultada (HRESULT 0x80070005)");
}

TEST(CleanupLocations, WindowsBasesFallBackToTheTemporaryFolderAndDefaults) {
  // Every variable reads as empty. The local data base then falls back to the temporary folder,
  // and the Windows and ProgramData bases to their usual places on C:. The trailing separator is
  // kept in user_temp but not doubled when a name is joined on: "C:\T\" gives "C:\T\D3DSCache".
  const auto where = platform::windows_cleanup_locations([](const char*) { return std::string(); }, "C:\\T\\");
  EXPECT_EQ(where.user_temp, "C:\\T\\");
  EXPECT_EQ(where.windows_temp, std::vector<std::string>{"C:\\Windows\\Temp"});
  EXPECT_EQ(where.shader_cache, std::vector<std::string>{"C:\\T\\D3DSCache"});
  EXPECT_EQ(where.crash_dumps,
            (std::vector<std::string>{"C:\\T\\CrashDumps", "C:\\T\\Microsoft\\Windows\\WER", "C:\\Windows\\Minidump"}));
  EXPECT_EQ(where.delivery_optimization,
            std::vector<std::string>{"C:\\ProgramData\\Microsoft\\Windows\\DeliveryOptimization\\Cache"});
  EXPECT_EQ(where.chromium_user_data[1], "C:\\T\\Google\\Chrome\\User Data");
  EXPECT_EQ(where.firefox_profiles, "C:\\T\\Mozilla\\Firefox\\Profiles");
}

// The names alone: a folder is, holds or lies inside a protected one, except through a
// temporary place. Identities are judged on real trees in the tests of this system.
TEST(CleanupLocations, ATemporaryFolderIsRefusedUnlessItLiesInATemporaryPlace) {
  platform::ProtectedFolders linux_rules;
  linux_rules.folders = {
      "/", "/etc", "/tmp", "/home", "/home/ana", "/home/ana/Documents", "/home/ana/.cache", "/home/ana/.gnupg"};
  // The flag tells whether the place itself may be cleaned or just what lies inside it.
  // /home/ana/tmp is marked true and is accepted as it stands; /tmp and /home/ana/.cache are
  // marked false, so they are refused while /tmp/ana-1000 and /home/ana/.cache/tmp pass.
  linux_rules.temporary_places = {{"/tmp", false}, {"/home/ana/tmp", true}, {"/home/ana/.cache", false}};
  platform::ProtectedFolders windows_rules;
  // Windows rules compare without regard to case and take both separators, which is why
  // "c:/users/ana/appdata/local/temp/sub" passes and "D:\docs" is refused as the parent of
  // D:\Docs\Ondra.
  windows_rules.windows_paths = true;
  windows_rules.folders = {"C:\\Windows", "C:\\Users\\Ana", "C:\\Users\\Ana\\AppData\\Local", "D:\\Docs\\Ondra"};
  windows_rules.temporary_places = {{"C:\\Users\\Ana\\AppData\\Local\\Temp", true}};
  struct Case {
    const char* temp;
    bool windows;
    bool may;
  };
  const Case cases[] = {
      {"/tmp/ana-1000", false, true},
      {"/tmp/ana-1000/deeper/", false, true},
      {"/home/ana/tmp", false, true},
      {"/home/ana/tmp/x", false, true},
      {"/home/ana/.cache/tmp", false, true},
      {"/tmp", false, false},
      {"/home/ana/.cache", false, false},
      {"/home/ana/.tmp", false, false},
      {"/home/ana/Projetos", false, false},
      {"/home/ana/.gnupg", false, false},
      {"/home/ana/.gnupg/sub", false, false},
      {"/home/ana/Documents/sub", false, false},
      {"/home/ana/tmp/../Documents", false, false},
      {"/etc", false, false},
      {"/etc/", false, false},
      {"//etc", false, false},
      {"/etc/app", false, false},
      {"/home/ana", false, false},
      {"/home", false, false},
      {"/home/ana/./x", false, false},
      {"", false, false},
      {"relative/tmp", false, false},
      {"/", false, false},
      {"/srv/tmp", false, true},  // no protected folder on its way in these rules
      {"C:\\Users\\Ana\\AppData\\Local\\Temp\\", true, true},
      {"c:/users/ana/appdata/local/temp/sub", true, true},
      {"C:\\Users\\Ana\\AppData\\Local", true, false},
      {"C:\\Users\\Ana\\AppData\\Local\\Programs", true, false},
      {"c:\\users\\ana", true, false},
      {"C:\\Users\\Ana\\Documents", true, false},
      {"C:/Users", true, false},
      {"C:\\", true, false},
      {"X:\\", true, false},
      {"D:\\docs", true, false},
      {"D:\\Temp", true, true},
      {"C:\\Windows\\Temp", true, false},  // in these rules no temporary place
  };
  // The function returns a reason to refuse, or nothing, so the negation reads as "may be
  // cleaned". The empty last argument supplies no identities, which leaves the decision to the
  // names.
  for (const Case& c : cases)
    EXPECT_EQ(!platform::temporary_folder_refusal(c.temp, c.windows ? windows_rules : linux_rules, {}), c.may)
        << c.temp;
}

// What a folder is on its volume settles what its names cannot: a mapped drive or a bound
// folder onto a protected one is that folder, and so is anything inside it.
TEST(CleanupLocations, AFolderOfTheSameIdentityAsAProtectedOneIsThatFolder) {
  platform::ProtectedFolders rules;
  rules.windows_paths = true;
  rules.folders = {"C:\\Users\\Ana", "C:\\Users\\Ana\\Documents"};
  rules.temporary_places = {{"C:\\Users\\Ana\\AppData\\Local\\Temp", true}};
  const std::map<std::string, platform::FileIdentity> volume = {{"c:\\users\\ana", {1, 10}},
                                                                {"c:\\users\\ana\\documents", {1, 11}},
                                                                {"x:\\", {1, 11}},
                                                                {"x:\\sub", {1, 12}},
                                                                {"y:\\", {2, 1}},
                                                                {"y:\\temp", {2, 2}},
                                                                {"z:\\", {1, 10}},
                                                                {"c:\\users\\ana\\appdata\\local\\temp", {1, 20}},
                                                                {"w:\\temp", {1, 20}}};
  const platform::IdentityOf identity = [&](const std::string& path) -> std::optional<platform::FileIdentity> {
    const auto found = volume.find(platform::lower_case_full(path));
    return found == volume.end() ? std::nullopt : std::optional<platform::FileIdentity>(found->second);
  };
  const std::pair<const char*, bool> cases[] = {
      {"X:\\sub", false},                               // X: is Documents
      {"X:\\sub\\deeper", false}, {"Z:\\Temp", false},  // Z: is the profile
      {"Y:\\Temp", true},                               // another volume
      {"W:\\Temp", true},                               // the profile's own temporary folder by another name
  };
  for (const auto& [temp, may] : cases)
    EXPECT_EQ(!platform::temporary_folder_refusal(temp, rules, identity), may) << temp;
}

TEST(CleanupLocations, AWindowsTemporaryFolderHoldingTheProfileOrAKnownFolderIsNoCategoryFolder) {
  // Variables not named here read as empty, so the Windows and ProgramData folders of the cases
  // below come from the defaults on C:.
  const auto environment = [](const char* name) {
    const std::string variable = name;
    if (variable == "USERPROFILE") return std::string("C:\\Users\\Ana");
    if (variable == "LOCALAPPDATA") return std::string("C:\\Users\\Ana\\AppData\\Local");
    if (variable == "PROGRAMFILES") return std::string("C:\\Program Files");
    return std::string();
  };
  const std::vector<std::string> user_folders = {"D:\\Documentos", "C:\\Users\\Ana\\AppData\\Local\\Ondra"};
  // The rules are now built from the environment and the user's folders rather than by hand. Ana's
  // own Temp folders and C:\Windows\Temp are kept although they lie inside protected folders.
  // Bia's Temp is refused: being called Temp doesn't help inside another user's profile. Trailing
  // separators and differences in case must not change a verdict.
  const std::pair<const char*, bool> cases[] = {
      {"C:\\Users\\Ana\\AppData\\Local\\Temp\\", true},
      {"C:\\Users\\Ana\\", false},
      {"C:\\Users\\ana\\AppData\\Local", false},
      {"c:\\windows\\", false},
      {"C:\\WINDOWS\\System32", false},
      {"C:\\", false},
      {"D:\\Documentos\\", false},
      {"C:\\Program Files", false},
      {"C:\\ProgramData", false},
      {"C:\\Users\\Ana\\Projetos", false},
      {"C:\\Users\\Ana\\source\\repos", false},
      {"C:\\Users\\Ana\\AppData\\Roaming\\App", false},
      {"C:\\Users\\Bia\\AppData\\Local\\Temp", false},
      {"C:\\Users\\Ana\\Temp", true},
      {"D:\\Documentos\\sub", false},
      {"C:\\Windows\\Temp", true},
      {"E:\\Temp", true},
  };
  for (const auto& [temp, kept] : cases) {
    const auto where = platform::windows_cleanup_locations(environment, temp, user_folders);
    EXPECT_EQ(where.user_temp.has_value(), kept) << temp;
    // A refused folder is named with why it is not cleaned.
    EXPECT_EQ(where.user_temp_refusal.value_or("").starts_with("A pasta temporária " + std::string(temp)), !kept) << temp;
  }
}

// Cleaning acts on what an analysis showed: each cleaning here analyses first, as the view does.
CleanupResult clean_after_analysis(const CleanupSystem& cleanup, const std::vector<std::string>& ids) {
  (void)analyze_cleanup_categories(cleanup);
  // The cleaning works from what the analysis just before it recorded; the returned categories
  // aren't needed here. An id given twice is passed on as it is, so tests can check that it is
  // handled once.
  const auto result = clean_cleanup_categories(cleanup, ids);
  EXPECT_TRUE(result) << (result ? std::string() : result.error());
  // A failed cleaning has already been reported by the expectation above, which doesn't end the
  // test. Returning zeros avoids reading a value that isn't there.
  return result ? *result : CleanupResult{};
}

// Cleaning works on a real temporary tree through the deletion routine; every test compares
// the whole tree before and after.
class Cleaning : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep trees apart when tests run in parallel. A tree left by
    // an earlier run under the same name is removed first, so the expected counts start from the
    // seeded files alone.
    root_ = fs::temp_directory_path() / ("ondra-cleanup-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    write("home/keep/notes.txt", "keep me");
    // The sizes matter to the tests: 5 bytes here and 3 in b.tmp make the 8 bytes reclaimed from
    // the temporary folder, and the cache entry holds 6.
    write("temp/a.tmp", "12345");
    write("temp/sub/deeper/b.tmp", "123");
    write("temp/Ondra/debug-mode", "1");  // the data folder lies inside the temporary folder
    write("temp/Ondra/dumps/old.dmp", "dump");
    write("cache/Default/Cache/Cache_Data/entry", "cached");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& relative, const std::string& content) {
    // Opening a stream for writing doesn't create folders, so the parents come first. The unnamed
    // stream closes at the end of its statement, so the content is on disk before a test measures
    // or compares the tree.
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << content;
  }
  std::string at(const std::string& relative) const { return (root_ / relative).make_preferred().string(); }
  test_support::TreeState tree() const { return test_support::tree_state(root_); }

  // Uses the real directory reader on the seeded tree and the fake bin. Three of the locations are
  // ones that must be turned down: the home folder as shader cache, the root as internet cache and
  // a folder inside the data folder as crash dumps. The data folder is read when this runs, so a
  // test that moves it has to set data_folder_ beforehand.
  CleanupSystem system() {
    CleanupSystem system;
    system.reader = &platform::system_directory_reader();
    system.recycle_bin = &bin_;
    const fs::path root = root_;
    system.locations = [root] {
      platform::CleanupLocations where;
      where.user_temp = (root / "temp").string();
      where.chromium_user_data = {(root / "cache").string()};
      where.shader_cache = {(root / "home").string()};
      where.internet_cache = {"/"};
      where.crash_dumps = {(root / "temp" / "Ondra" / "dumps").string()};
      where.never_cleaned = {(root / "home").string()};
      return where;
    };
    system.protected_folders = {(root_ / data_folder_).string()};
    return system;
  }

  fs::path root_;
  std::string data_folder_ = "temp/Ondra";
  FakeRecycleBin bin_;
};

TEST_F(Cleaning, EmptiesTheSelectionAndLeavesTheDataFolderAndEverythingElse) {
  const auto before = tree();
  // Directories deleted are sub/deeper and sub. The temporary folder itself stays, and the data
  // folder counts as one skipped item, whatever the number of files in it.
  const CleanupResult result = clean_after_analysis(system(), {"user-temp"});
  EXPECT_EQ(result.deleted_files, 2u);
  EXPECT_EQ(result.reclaimed_bytes, 8u);
  EXPECT_EQ(result.deleted_directories, 2u);
  EXPECT_EQ(result.skipped_items, 1u);  // the data folder
  EXPECT_EQ(test_support::changed_entries(before, tree()),
            (std::set<std::string>{"temp/a.tmp", "temp/sub", "temp/sub/deeper", "temp/sub/deeper/b.tmp"}));
}

TEST_F(Cleaning, ADataFolderDeeperInsideIsCleanedAroundWithEachFolderOnTheWayKept) {
  write("temp/apps/other.txt", "gone");
  write("temp/apps/Ondra/settings.json", "{}");
  // With the data folder moved, temp/Ondra is an ordinary folder and has to go like the rest. This
  // shows that protection follows the configured path and not the folder's name.
  data_folder_ = "temp/apps/Ondra";
  const auto before = tree();
  const CleanupResult result = clean_after_analysis(system(), {"user-temp"});
  const auto changed = test_support::changed_entries(before, tree());
  EXPECT_TRUE(test_support::only_below(changed, {"temp/a.tmp", "temp/sub", "temp/Ondra", "temp/apps/other.txt"}));
  EXPECT_TRUE(changed.contains("temp/Ondra/dumps/old.dmp"));
  EXPECT_FALSE(changed.contains("temp/apps/Ondra/settings.json"));
  EXPECT_EQ(result.skipped_items, 2u);  // the data folder and apps, which holds it
}

TEST_F(Cleaning, ALinkInsideACategoryFolderIsSkippedAndItsTargetKept) {
  // The target lies inside the compared tree, so a deletion through the link would show up as a
  // change under home. The link itself has to remain as well.
  fs::create_directory_symlink(root_ / "home" / "keep", root_ / "temp" / "link-to-keep");
  const auto before = tree();
  const CleanupResult result = clean_after_analysis(system(), {"user-temp"});
  EXPECT_EQ(result.deleted_files, 2u);
  EXPECT_EQ(result.skipped_items, 2u);  // the link and the data folder
  const auto changed = test_support::changed_entries(before, tree());
  EXPECT_TRUE(test_support::only_below(changed, {"temp/a.tmp", "temp/sub"}));
}

TEST_F(Cleaning, AFileInUseIsCountedWithEveryFolderAboveIt) {
  // Keeps the file open until the test body ends, which makes the deletion pass over it. The
  // folders above it can't be emptied and therefore stay. The category is selected twice on
  // purpose: a second pass would count the same skipped items again.
  std::ifstream held(at("temp/sub/deeper/b.tmp"));
  ASSERT_TRUE(held.is_open());
  const auto before = tree();
  const CleanupResult result = clean_after_analysis(system(), {"user-temp", "user-temp"});
  EXPECT_EQ(result.deleted_files, 1u);
  EXPECT_EQ(result.deleted_directories, 0u);
  EXPECT_EQ(result.skipped_items, 4u);  // the file, sub/deeper, sub, the data folder
  EXPECT_EQ(test_support::changed_entries(before, tree()), std::set<std::string>{"temp/a.tmp"});
}

TEST_F(Cleaning, HomeRootsAndTheDataFolderAreNeverCategoryFolders) {
  const CleanupSystem cleanup = system();
  const auto definitions = cleanup_category_definitions(cleanup);
  EXPECT_TRUE(definitions[3].folders.empty());  // the home folder
  EXPECT_TRUE(definitions[4].folders.empty());  // inside the data folder
  EXPECT_TRUE(definitions[6].folders.empty());  // the root
  const auto before = tree();
  // Selecting categories left without folders is no error: the cleaning succeeds, every count is
  // zero and the tree is unchanged.
  const CleanupResult result = clean_after_analysis(cleanup, {"shader-cache", "internet-cache", "crash-dumps"});
  EXPECT_EQ(to_json(result), to_json(CleanupResult{}));
  EXPECT_EQ(tree(), before);
}

TEST_F(Cleaning, ALinkInACategoryFoldersPlaceIsNeverFollowed) {
  fs::create_directories(at("cache/Default"));
  // Both links stand exactly where a cache folder is expected, so it is the candidate itself that
  // is a link, not something inside it. Following this one would add the 7 bytes of notes.txt to
  // the 6 measured below, and cleaning through it would delete the note.
  fs::create_directory_symlink(root_ / "home" / "keep", root_ / "cache" / "Default" / "Code Cache");
  fs::create_directory_symlink(root_ / "home", root_ / "cache" / "Default" / "GPUCache");
  const CleanupSystem cleanup = system();
  const auto browser = measure_cleanup_category(cleanup, cleanup_category_definitions(cleanup)[2]);
  EXPECT_EQ(browser.available_bytes, 6u);  // Cache_Data's entry alone
  const auto before = tree();
  const CleanupResult result = clean_after_analysis(cleanup, {"browser-cache"});
  EXPECT_EQ(result.deleted_files, 1u);
  EXPECT_EQ(result.skipped_items, 0u);  // the analysis never showed the two links: never visited
  EXPECT_EQ(test_support::changed_entries(before, tree()),
            std::set<std::string>{"cache/Default/Cache/Cache_Data/entry"});
}

TEST_F(Cleaning, RecycleBinIsEmptiedOnceAndAFailureCountsWhatStayed) {
  bin_.contents = {100, 4};
  CleanupResult result = clean_after_analysis(system(), {"recycle-bin", "recycle-bin"});
  EXPECT_EQ(bin_.emptyings, 1);
  EXPECT_EQ(result.reclaimed_bytes, 100u);
  EXPECT_EQ(result.deleted_files, 4u);
  // The cleaning above emptied the bin, so this refusal meets zero items. It still has to count as
  // one skipped item, or the result would look as if nothing had gone wrong.
  bin_.empty_fails = true;
  result = clean_after_analysis(system(), {"recycle-bin"});
  EXPECT_EQ(result.skipped_items, 1u);  // an empty bin that refuses
  EXPECT_EQ(result.deleted_files, 0u);
  bin_.contents = {100, 4};
  result = clean_after_analysis(system(), {"recycle-bin"});
  // With no remainder set, the failed emptying left all four items, and each counts as skipped.
  EXPECT_EQ(result.skipped_items, 4u);
  EXPECT_EQ(result.deleted_files, 0u);
  EXPECT_EQ(result.reclaimed_bytes, 0u);
  // The bin still holds {100, 4} from the failure before. Leaving {30, 1} means that 70 bytes and
  // 3 items went although the call failed: they are reported as reclaimed and deleted, and the
  // last item as skipped.
  bin_.left_after_failure = platform::RecycleBinContents{30, 1};
  result = clean_after_analysis(system(), {"recycle-bin"});
  EXPECT_EQ(to_json(result), to_json(CleanupResult{70, 3, 0, 1}));
}

TEST(CleanupSelection, RefusesEmptyAndUnknownIds) {
  EXPECT_EQ(check_cleanup_selection({}), std::string(kEmptySelectionText));
  // Ids are compared with case, and a single unknown one refuses the whole selection even beside a
  // valid one. Repeated ids are accepted here, because the cleaning handles each category once.
  EXPECT_EQ(check_cleanup_selection({"user-temp", "USER-TEMP"}), std::string(kInvalidCategoryText));
  EXPECT_FALSE(check_cleanup_selection({"recycle-bin", "recycle-bin", "browser-cache"}));
}

}  // namespace
}  // namespace ondra::storage
