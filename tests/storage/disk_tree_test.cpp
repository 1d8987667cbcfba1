#include "storage/disk_tree.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"

namespace ondra::storage {
namespace {

namespace fs = std::filesystem;

const char* const kNode = R"({"id":"/r","name":"r","path":"/r","sizeBytes":5,"fileCount":1,"dirCount":1,"isDir":true,)"
                          R"("modifiedAtUnixMs":null,"children":[]})";

std::string record(const std::string& tail) {
  return std::string(R"({"result":)") + kNode + R"(,"completedAtUnixMs":7,"durationMs":3)" + tail + "}";
}

TEST(DiskTreeRecord, WritesEveryKeyInOrder) {
  const DiskItemNode leaf{"/r/a", "a", "/r/a", 5, 1, 0, false, 12, {}};
  const DiskItemNode root{"/r", "r", "/r", 5, 1, 1, true, std::nullopt, {leaf}};
  const CachedDiskScan scan{root, 7, 3, true, 2, "cancelled", 2};
  EXPECT_EQ(core::dump_compact(to_json(scan)),
            R"({"result":{"id":"/r","name":"r","path":"/r","sizeBytes":5,"fileCount":1,"dirCount":1,"isDir":true,)"
            R"("modifiedAtUnixMs":null,"children":[{"id":"/r/a","name":"a","path":"/r/a","sizeBytes":5,)"
            R"("fileCount":1,"dirCount":0,"isDir":false,"modifiedAtUnixMs":12,"children":[]}]},)"
            R"("completedAtUnixMs":7,"durationMs":3,"isPartial":true,"itemsScanned":2,"stopReason":"cancelled",)"
            R"("treeVersion":2})");
  const auto reread = parse_cached_disk_scan(core::dump_compact(to_json(scan)));
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(to_json(*reread), to_json(scan));
}

TEST(DiskTreeRecord, ReadsStrictlyWithDefaultsForTheOptionalKeys) {
  const auto minimal = parse_cached_disk_scan(record(""));
  ASSERT_TRUE(minimal.has_value());
  EXPECT_FALSE(minimal->is_partial);
  EXPECT_EQ(minimal->items_scanned, 0u);
  EXPECT_FALSE(minimal->stop_reason.has_value());
  EXPECT_EQ(minimal->tree_version, 0u);
  EXPECT_TRUE(parse_cached_disk_scan(record(R"(,"treeVersion":9,"extra":[1])")).has_value());

  const std::string without_duration = std::string(R"({"result":)") + kNode + R"(,"completedAtUnixMs":7})";
  std::string node_without_time = record("");
  node_without_time.erase(node_without_time.find(R"("modifiedAtUnixMs":null,)"), 24);
  EXPECT_TRUE(parse_cached_disk_scan(node_without_time).has_value());

  for (const std::string& unreadable : {
           without_duration,
           record(R"(,"durationMs":4)"),                                                   // a key given twice
           "\xEF\xBB\xBF" + record(""),                                                    // a byte-order mark
           record("") + " {}",                                                             // trailing content
           record(R"(,"isPartial":"yes")"),                                                // a key of the wrong type
           std::string(R"({"result":{"id":"/r"},"completedAtUnixMs":7,"durationMs":3})"),  // a node missing keys
           record("") + std::string(1, '\0') + "junk",                                     // a NUL and junk after it
           record(R"(,"extra":)" + std::string(60'000, '[') + std::string(60'000, ']')),   // nested past the limit
           record(R"(,"extra":{"a":1,"a":2})"),                                            // a duplicate, even ignored
           std::string(R"({"result":[],"completedAtUnixMs":7,"durationMs":3})"),           // a result that is no node
           record(R"(,"isPartial":null)"),  // null where a default applies
       })
    EXPECT_FALSE(parse_cached_disk_scan(unreadable).has_value()) << unreadable.substr(0, 120);
}

TEST(DiskTreeRecord, TheResultTextIsTheTreeInsideTheRecordText) {
  const DiskItemNode leaf{"/r/\"a\"", "\"a\" ç", "/r/\"a\"", 5, 1, 0, false, -3, {}};
  const CachedDiskScan scan{DiskItemNode{"/r", "r", "/r", 5, 1, 1, true, std::nullopt, {leaf}}, 7, 3, false, 2, {}, 2};
  const CachedDiskScanText text = cached_disk_scan_text(scan);
  EXPECT_EQ(text.result.bytes, text.record.bytes);  // the same bytes, not a copy
  EXPECT_EQ(std::string(text.result.view()), core::dump_compact(to_json(scan.result)));
  EXPECT_EQ(std::string(text.record.view()), core::dump_compact(to_json(scan)));
  const auto reread = parse_cached_disk_scan(text.record.view());
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(to_json(*reread), to_json(scan));
}

TEST(DiskTreeRecord, WriteTimesBefore1970AreUnknown) {
  constexpr std::uint64_t kEpoch = 116'444'736'000'000'000ULL;
  EXPECT_EQ(unix_ms_from_write_time(kEpoch - 1), std::nullopt);
  EXPECT_EQ(unix_ms_from_write_time(kEpoch), 0);
  EXPECT_EQ(unix_ms_from_write_time(kEpoch + 19'999), 1);
}

class CacheFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("ondra-cache-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path file() const { return folder_ / "last-disk-scan.json"; }

  fs::path folder_;
};

TEST_F(CacheFolder, MissingFileReadsAsNothingUntilAScanIsStored) {
  DiskScanCache cache(file());
  EXPECT_FALSE(cache.load().has_value());
  std::ofstream(file()) << record("");
  EXPECT_FALSE(cache.load().has_value());  // the file is consulted once per run
  cache.store(*parse_cached_disk_scan(record(R"(,"itemsScanned":5)")));
  EXPECT_EQ(cache.load()->items_scanned, 5u);
}

TEST_F(CacheFolder, AFileNestedPastTheLimitReadsAsMissing) {
  std::ofstream(file()) << record(R"(,"extra":)" + std::string(60'000, '[') + std::string(60'000, ']'));
  EXPECT_FALSE(DiskScanCache(file()).load().has_value());
}

TEST_F(CacheFolder, ReadsAFileOfExactlyThirtyTwoMebibytesAndIgnoresALargerOne) {
  for (const std::uintmax_t size : {kDiskScanCacheMaxBytes, kDiskScanCacheMaxBytes + 1}) {
    std::string text = record("");
    text.resize(size, ' ');  // white space after the value is allowed
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    DiskScanCache cache(file());
    EXPECT_EQ(cache.load().has_value(), size == kDiskScanCacheMaxBytes) << size;
  }
}

TEST_F(CacheFolder, SaveReplacesTheFileAndIgnoresALeftoverTemporary) {
  std::ofstream(folder_ / "last-disk-scan.json.tmp") << "half a reco";
  DiskScanCache cache(file());
  auto scan = *parse_cached_disk_scan(record(R"(,"isPartial":true,"stopReason":"cancelled")"));
  ASSERT_TRUE(cache.save(scan).ok());
  EXPECT_FALSE(fs::exists(folder_ / "last-disk-scan.json.tmp"));
  const auto reread = DiskScanCache(file()).load();
  ASSERT_TRUE(reread.has_value());
  EXPECT_TRUE(reread->is_partial);
  EXPECT_EQ(reread->stop_reason, "cancelled");
}

TEST_F(CacheFolder, SaveFailsWithTheTextOfTheStepThatFailed) {
  struct Case {
    const char* blocked;  // a name in the way, as a file or a folder with content
    bool as_folder;
    const char* text;
  };
  for (const Case& c : {Case{"data", false, "Não foi possível criar o diretório do cache: "},
                        Case{"data/last-disk-scan.json.tmp", true, "Não foi possível salvar o cache da varredura: "},
                        Case{"data/last-disk-scan.json", true, "Não foi possível finalizar o cache da varredura: "}}) {
    fs::remove_all(folder_ / "data");
    const fs::path blocked = folder_ / c.blocked;
    fs::create_directories(blocked.parent_path());
    if (c.as_folder)
      fs::create_directories(blocked / "inside");
    else
      std::ofstream(blocked) << "in the way";
    DiskScanCache cache(folder_ / "data" / "last-disk-scan.json");
    const auto saved = cache.save(*parse_cached_disk_scan(record("")));
    ASSERT_FALSE(saved.ok()) << c.blocked;
    EXPECT_TRUE(saved.error().starts_with(c.text)) << saved.error();
  }
  // A failed rename leaves the temporary file as it is.
  EXPECT_TRUE(fs::exists(folder_ / "data" / "last-disk-scan.json.tmp"));
}

}  // namespace
}  // namespace ondra::storage
