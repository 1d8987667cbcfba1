/*
 * Checks how a finished disk scan is turned into JSON text, read back, and kept in a cache file.
 * The first group of tests works on text alone: the table-based `to_json` output is the reference,
 * and the direct text writers, the strict parser and the rewriter are held against it byte for
 * byte. The second group runs `DiskScanCache` on a temporary folder, where a new cache object
 * stands for a new run because one object looks at its file once. Most inputs come from one small
 * node wrapped by `record`, with a tail that adds the key or fault under test.
 */
#include "storage/disk_tree.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/json.hpp"

namespace ondra::storage {
namespace {

namespace fs = std::filesystem;

// A folder node with its keys in the writer's order and no children, so a record built around it
// is about as small as a readable one can be. One test cuts the time key out by its exact
// spelling, so the spacing and the null here must stay as they are.
const char* const kNode = R"({"id":"/r","name":"r","path":"/r","sizeBytes":5,"fileCount":1,"dirCount":1,"isDir":true,)"
                          R"("modifiedAtUnixMs":null,"children":[]})";

// The tail goes in just before the closing brace, so it must be empty or begin with a comma. Text
// that should follow the whole value is added to the returned string instead. A tail may repeat a
// key already present, which is how the duplicate cases are made.
std::string record(const std::string& tail) {
  return std::string(R"({"result":)") + kNode + R"(,"completedAtUnixMs":7,"durationMs":3)" + tail + "}";
}

TEST(DiskTreeRecord, WritesEveryKeyInOrder) {
  // The nodes are filled by position, in the same order as the keys in the expected text: id,
  // name, path, size, file count, folder count, folder flag, time, children. Reordering the
  // struct's members would silently change what these tests build.
  const DiskItemNode leaf{"/r/a", "a", "/r/a", 5, 1, 0, false, 12, {}};
  const DiskItemNode root{"/r", "r", "/r", 5, 1, 1, true, std::nullopt, {leaf}};
  const CachedDiskScan scan{root, 7, 3, true, 2, "cancelled", 2};
  EXPECT_EQ(core::dump_compact(to_json(scan)),
            R"({"result":{"id":"/r","name":"r","path":"/r","sizeBytes":5,"fileCount":1,"dirCount":1,"isDir":true,)"
            R"("modifiedAtUnixMs":null,"children":[{"id":"/r/a","name":"a","path":"/r/a","sizeBytes":5,)"
            R"("fileCount":1,"dirCount":0,"isDir":false,"modifiedAtUnixMs":12,"children":[]}]},)"
            R"("completedAtUnixMs":7,"durationMs":3,"isPartial":true,"itemsScanned":2,"stopReason":"cancelled",)"
            R"("treeVersion":2})");
  // Comparing text alone would miss a value that is written but not read, so the text is also
  // parsed and the two scans are compared through their JSON form.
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
  // The parser passes over a key it does not know and accepts a tree version of 9, so a version
  // number alone does not make a record unreadable here.
  EXPECT_TRUE(parse_cached_disk_scan(record(R"(,"treeVersion":9,"extra":[1])")).has_value());

  const std::string without_duration = std::string(R"({"result":)") + kNode + R"(,"completedAtUnixMs":7})";
  std::string node_without_time = record("");
  // The key, its null and the comma after it are 24 characters, so what remains is still valid
  // JSON. A node's time is thus optional, unlike the duration left out above.
  node_without_time.erase(node_without_time.find(R"("modifiedAtUnixMs":null,)"), 24);
  EXPECT_TRUE(parse_cached_disk_scan(node_without_time).has_value());

  // Apart from the missing duration, each text departs from a readable record in one respect, so a
  // case that starts to parse points at the rule that was lost. The message is cut to 120
  // characters because one input holds 120,000 brackets.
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
  // The quotes in the leaf become two bytes each when written and the ç takes two bytes as it is.
  // The place of the result inside the record must therefore be counted in written bytes, not in
  // characters of the names.
  const DiskItemNode leaf{"/r/\"a\"", "\"a\" ç", "/r/\"a\"", 5, 1, 0, false, -3, {}};
  const CachedDiskScan scan{DiskItemNode{"/r", "r", "/r", 5, 1, 1, true, std::nullopt, {leaf}}, 7, 3, false, 2, {}, 2};
  const CachedDiskScanText text = cached_disk_scan_text(scan);
  EXPECT_EQ(text.result.bytes, text.record.bytes);  // the same bytes, not a copy
  EXPECT_EQ(std::string(text.result.view()), core::dump_compact(to_json(scan.result)));
  EXPECT_EQ(std::string(text.record.view()), core::dump_compact(to_json(scan)));
  // The view is parsed as well as compared, since its end has to fall exactly on the closing
  // brace: trailing bytes would make the parser refuse it.
  const auto reread = parse_cached_disk_scan(text.record.view());
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(to_json(*reread), to_json(scan));
}

// The record's own writer and the tree writer of live trees give the same bytes for nodes of
// every kind: a group node whose id is not its path, escapes, invalid UTF-8, no or a negative time.
TEST(DiskTreeRecord, TheRecordWritesEachNodeAsTheTreeWriterDoes) {
  const DiskItemNode group{"/r::[rest]", "[Outros 2 itens menores]", "/r", 9, 2, 0, false, std::nullopt, {}};
  // Combines a byte that is not valid UTF-8, a control character and a backslash, so replacing and
  // escaping meet in one string.
  const DiskItemNode odd{"/r/\xff\x01\\", "\xff\x01\\", "/r/\xff\x01\\", 0, 1, 0, false, -1, {}};
  // The size is the largest 64-bit unsigned value, which a signed or floating-point path would
  // spoil. The time of 0 is a known time and has to come out as a number, not as null.
  const DiskItemNode folder{"/r/d", "d", "/r/d", 18446744073709551615ull, 3, 1, true, 0, {odd}};
  const DiskItemNode root{"/r", "r", "/r", 9, 4, 2, true, 1700000000000, {folder, group}};
  // The group and the odd node are each written as a whole result here, besides being written as
  // children inside the root.
  for (const DiskItemNode& node : {root, group, odd}) {
    std::string expected;
    core::JsonWriter out(expected);
    write_json(out, node);
    const CachedDiskScanText text = cached_disk_scan_text(CachedDiskScan{node, 7, 3, false, 2, {}, 2});
    EXPECT_EQ(std::string(text.result.view()), expected);
  }
}

// The text read straight into this version's form is the record read and written again, for
// files of every shape: keys in any order, escapes, spacing, unknown keys, and the unreadable.
TEST(DiskTreeRecord, RewritingTheTextIsReadingAndWritingTheRecord) {
  // The keys stand in the reverse of the writer's order, so a rewriter that copied them as they
  // come would fail. The path spells with escapes the same text that the id holds as raw
  // characters, and both must be written alike. The unknown key holds nested values that have to
  // be skipped whole.
  const std::string child = R"({"children":[],"modifiedAtUnixMs":-0,"isDir":false,"dirCount":0,"fileCount":1,)"
                            R"("sizeBytes":18446744073709551615,"path":"\/r\/\u00e7\ud83d\ude00","name":"\"\u0001",)"
                            R"("id":"/r/ç😀","extra":{"a":[1,2.5e3,{"b":null}]}})";
  const std::string ordered = R"({"id":"/r","name":"r","path":"/r","sizeBytes":5,"fileCount":1,"dirCount":1,)"
                              R"("isDir":true,"modifiedAtUnixMs":9,"children":[)" +
                              child + "]}";
  // The time follows the children here but precedes them in the written form, so the rewriter
  // cannot simply send the children out as it meets them.
  const std::string late_time = R"({"id":"/r","name":"r","path":"/r","sizeBytes":5,"fileCount":1,"dirCount":1,)"
                                R"("isDir":true,"children":[)" +
                                child + R"(],"modifiedAtUnixMs":4})";
  // Puts the completion time ahead of the result, so the record's own keys are out of order too,
  // not just those of a node.
  auto with_result = [](const std::string& node, const std::string& tail = "") {
    return R"({"completedAtUnixMs":7,"result":)" + node + R"(,"durationMs":3)" + tail + "}";
  };
  // The literal is inserted with the quotes it brings, which lets a case leave the closing one
  // out. It is used as the stop reason, a key whose value is kept, so the string has to be decoded
  // and not merely skipped.
  auto with_string = [&](const std::string& literal) { return record(R"(,"stopReason":)" + literal); };
  // Both readings agree; answers whether the text was readable.
  auto agree = [](const std::string& text) {
    const auto parsed = parse_cached_disk_scan(text);
    const auto rewritten = rewrite_cached_disk_scan_text(text);
    // A refusal by one reader and not the other is a failure in itself. EXPECT is used because the
    // ASSERT macros return without a value and would not compile in a lambda that returns bool.
    EXPECT_EQ(rewritten.has_value(), parsed.has_value()) << text.substr(0, 160);
    if (parsed && rewritten) {
      EXPECT_EQ(*rewritten, std::string(cached_disk_scan_text(*parsed).record.view())) << text.substr(0, 160);
    }
    // Agreement is not enough, since two readers that both refused a good text would agree. The
    // callers therefore check the answer against what the list calls for.
    return parsed.has_value();
  };
  // All of these are readable. The tree version 4294967295 is the largest 32-bit value, and the
  // same key one higher opens the list of refused texts below.
  for (const std::string& text : {
           record(""),
           record(R"(,"isPartial":true,"itemsScanned":2,"stopReason":"cancelled","treeVersion":4294967295)"),
           " \r\n\t" + with_result(ordered) + " \n ",
           with_result(late_time),
           with_result(ordered, R"(,"unknown":{"children":{"x":1}},"stopReason":"a\\b\tc")"),
           with_string(R"("\u00E9\u0000")"),
       })
    EXPECT_TRUE(agree(text)) << text.substr(0, 160);
  // Several numbers sit one past a limit: 4294967296 for 32 bits, 18446744073709551616 for
  // unsigned 64 and 9223372036854775808 for signed 64. The bytes F4 90 80 80 would decode to
  // 0x110000, one past the last Unicode code point. The 600 brackets show that nesting is refused
  // well before the 60,000 used earlier.
  for (const std::string& text : {
           with_result(ordered, R"(,"treeVersion":4294967296)"),
           with_string("\"\xC3\x28\""),      // not UTF-8
           with_string("\"\xC0\xAF\""),      // an overlong form
           with_string("\"\xED\xA0\x80\""),  // a surrogate in UTF-8
           with_string("\"\xF4\x90\x80\x80\""),
           with_string(R"("\ud83d")"),  // a lone surrogate
           with_string(R"("\ude00x")"),
           with_string("\"a\tb\""),  // a control character
           with_string(R"("\x")"),
           with_string(R"("abc)"),
           record(R"(,"itemsScanned":1.0)"),
           record(R"(,"itemsScanned":-1)"),
           record(R"(,"itemsScanned":1e3)"),
           record(R"(,"itemsScanned":01)"),
           record(R"(,"itemsScanned":18446744073709551616)"),
           record(R"(,"completedAtUnixMs":9223372036854775808)"),
           record(R"(,"extra":[1,])"),
           record(R"(,"extra":tru)"),
           with_result(R"({"id":"/r","name":"r","path":"/r","sizeBytes":5,"fileCount":1,"dirCount":1,"isDir":true,)"
                       R"("children":[7]})"),
           with_result(R"({"id":"/r","name":"r","path":"/r","sizeBytes":5,"fileCount":1,"dirCount":1,"isDir":true,)"
                       R"("children":{}})"),
           with_result(R"({"id":"/r","name":"r","path":"/r","sizeBytes":5,"fileCount":1,"dirCount":1,"isDir":true,)"
                       R"("children":[],"children":[]})"),
           with_result(R"({"id":"/r","name":"r","path":"/r","sizeBytes":5,"fileCount":1,"dirCount":1,"isDir":1,)"
                       R"("children":[]})"),
           with_result(R"({"id":"/r","name":"r","path":"/r","sizeBytes":5,"fileCount":1,"dirCount":1,"isDir":true,)"
                       R"("x":1,"x":2,"children":[]})"),
           record(R"(,"durationMs":4)"),
           "\xEF\xBB\xBF" + record(""),
           record("") + " {}",
           record("") + std::string(1, '\0'),
           record(R"(,"isPartial":null)"),
           record(R"(,"extra":)" + std::string(600, '[') + std::string(600, ']')),
           std::string(R"({"result":[],"completedAtUnixMs":7,"durationMs":3})"),
           std::string(R"({"result":{"id":"/r"},"completedAtUnixMs":7,"durationMs":3})"),
           std::string(R"({"completedAtUnixMs":7,"durationMs":3})"),
           std::string(""),
       })
    EXPECT_FALSE(agree(text)) << text.substr(0, 160);
}

// Returns views, not copies, so the object must stay alive while the result is in use. The order
// is the one in which the document iterates, which is what the comparison with the schema relies
// on.
std::vector<std::string_view> keys_of(const core::Json& object) {
  std::vector<std::string_view> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Takes the keys in the order the schema of R lists its fields. Comparing this with `keys_of` as
// vectors catches a missing key, an extra one and one out of place.
template <class R>
std::vector<std::string_view> schema_keys() {
  std::vector<std::string_view> keys;
  for (const core::FieldSchema& field : core::schema_of<R>().fields) keys.push_back(field.key);
  return keys;
}

// Every node of a tree's text has its schema's keys in the schema's order.
void expect_node_keys_in_schema_order(const core::Json& node) {
  EXPECT_EQ(keys_of(node), schema_keys<DiskItemNode>());
  // The recursion ends at nodes whose children list is empty.
  for (const core::Json& child : node.at("children")) expect_node_keys_in_schema_order(child);
}

// A tree is too large to build as a document, so three writers put it straight into text: the
// live tree's, the scan record's and the rewriting of the cache file's text. Each writes the
// bytes the record's table writes, for trees of every shape.
TEST(DiskTreeRecord, TheTextWritersWriteWhatTheTableWrites) {
  const DiskItemNode leaf{"/r/a", "a", "/r/a", 5, 1, 0, false, 12, {}};
  const DiskItemNode no_time{"/r/b", "b", "/r/b", 0, 0, 0, true, std::nullopt, {}};
  const DiskItemNode group{"/r::[rest]", "[Outros 2 itens menores]", "/r", 9, 2, 0, false, std::nullopt, {}};
  // One name with quotes, a backslash, control characters, the byte 0x7f and characters of two and
  // four bytes, so escaped and unescaped stretches alternate.
  const DiskItemNode escapes{
      "/r/\"q\"\\ \x01\n\t\x7f/", "\"q\"\\ \x01\n\t\x7f/ ç😀", "/r/\"q\"\\ \x01\n\t\x7f/", 1, 1, 0, false, -1, {}};
  // Holds a byte that can never occur in UTF-8, a two-byte sequence cut short by a bracket, and a
  // surrogate in UTF-8 form. All writers must treat these bytes alike.
  const DiskItemNode not_utf8{"/r/\xff\xc3", "\xff\xc3(\xed\xa0\x80", "/r/\xff", 2, 1, 0, false, 0, {}};
  const DiskItemNode folder{"/r/d", "d", "/r/d", 18446744073709551615ull, 3, 1, true, 1700000000000, {leaf, no_time}};
  // The shape is a label for SCOPED_TRACE, so a failure names the sample it came from.
  const struct {
    const char* shape;
    CachedDiskScan scan;
  } samples[] = {
      {"a leaf", {leaf, 7, 3, false, 1, std::nullopt, kDiskTreeVersion}},
      {"nested children",
       {DiskItemNode{"/r", "r", "/r", 9, 4, 2, true, 5, {folder, group}}, -7, 0, true, 4, "cancelada", 0}},
      {"absent optionals", {no_time, 0, 0, false, 0, std::nullopt, kDiskTreeVersion}},
      {"names needing escapes",
       {DiskItemNode{"/r", "r", "/r", 3, 2, 1, true, std::nullopt, {escapes, not_utf8}}, 1, 2, true, 2,
        "\"parou\"\\\x02\xff", 4294967295u}},
  };
  for (const auto& [shape, scan] : samples) {
    SCOPED_TRACE(shape);
    // This text and the next come from building the document through `to_json`. They are the
    // reference, and nothing below is compared with another direct writer.
    const std::string tree = core::dump_compact(to_json(scan.result));
    const std::string record = core::dump_compact(to_json(scan));
    std::string written;
    core::JsonWriter out(written);
    write_json(out, scan.result);
    EXPECT_EQ(written, tree);
    const CachedDiskScanText text = cached_disk_scan_text(scan);
    EXPECT_EQ(std::string(text.record.view()), record);
    EXPECT_EQ(std::string(text.result.view()), tree);
    // A text already in the final form must come back unchanged. The optional is compared
    // directly, so a refusal fails here as well.
    EXPECT_EQ(rewrite_cached_disk_scan_text(record), record);

    // Parsed again because equal texts would also agree if the table itself put the keys in
    // another order than the schema.
    const core::Json read = core::Json::parse(text.record.view());
    EXPECT_EQ(keys_of(read), schema_keys<CachedDiskScan>());
    expect_node_keys_in_schema_order(read.at("result"));
  }
}

TEST(DiskTreeRecord, WriteTimesBefore1970AreUnknown) {
  constexpr std::uint64_t kEpoch = 116'444'736'000'000'000ULL;
  EXPECT_EQ(unix_ms_from_write_time(kEpoch - 1), std::nullopt);
  EXPECT_EQ(unix_ms_from_write_time(kEpoch), 0);
  // There are 10,000 units in a millisecond, and 19,999 gives 1: the remainder is cut off, not
  // rounded up to 2.
  EXPECT_EQ(unix_ms_from_write_time(kEpoch + 19'999), 1);
}

// Gives each test an empty folder of its own and removes it afterwards. The cache file is not
// created here, so a test starts with none.
class CacheFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart, and the test name keeps
    // the tests of one process apart.
    folder_ = fs::temp_directory_path() / ("ondra-cache-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder under the same process id, and its files would
    // change what a test reads.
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
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the cache is asked again.
  std::ofstream(file()) << record("");
  EXPECT_FALSE(cache.load().has_value());  // the file is consulted once per run
  // A stored scan is returned even though the file lookup is already used up. The count of 5 tells
  // it apart from the file written above, which would give 0.
  cache.store(*parse_cached_disk_scan(record(R"(,"itemsScanned":5)")));
  EXPECT_EQ(cache.load()->items_scanned, 5u);
}

TEST_F(CacheFolder, AFileNestedPastTheLimitReadsAsMissing) {
  // At about 120,000 bytes the file is far below the size limit, so the nesting is what makes it
  // unreadable, and the load answers with nothing.
  std::ofstream(file()) << record(R"(,"extra":)" + std::string(60'000, '[') + std::string(60'000, ']'));
  EXPECT_FALSE(DiskScanCache(file()).load().has_value());
}

TEST_F(CacheFolder, ReadsAFileOfExactlyThirtyTwoMebibytesAndIgnoresALargerOne) {
  for (const std::uintmax_t size : {kDiskScanCacheMaxBytes, kDiskScanCacheMaxBytes + 1}) {
    std::string text = record("");
    text.resize(size, ' ');  // white space after the value is allowed
    // Binary mode keeps the byte count exact, and truncation replaces the larger or smaller file
    // of the other round.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    DiskScanCache cache(file());
    EXPECT_EQ(cache.load().has_value(), size == kDiskScanCacheMaxBytes) << size;
  }
}

TEST_F(CacheFolder, SaveReplacesTheFileAndIgnoresALeftoverTemporary) {
  std::ofstream(folder_ / "last-disk-scan.json.tmp") << "half a reco";
  DiskScanCache cache(file());
  // The text has to be readable, because the optional is dereferenced without a check. The two
  // extra keys let the reread record be told from one filled with defaults.
  auto scan = *parse_cached_disk_scan(record(R"(,"isPartial":true,"stopReason":"cancelled")"));
  ASSERT_TRUE(cache.save(scan).ok());
  EXPECT_FALSE(fs::exists(folder_ / "last-disk-scan.json.tmp"));
  // A second cache object has to go to the disk, while the first could answer from what it holds
  // in memory.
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
  // In the first case a plain file stands where the folder should be, so the folder cannot be
  // made. In the second a folder with content holds the final name, so the rename cannot replace
  // it. The order matters: the check after the loop looks at what the second case left.
  for (const Case& c : {Case{"data", false, "Não foi possível criar o diretório do cache: "},
                        Case{"data/last-disk-scan.json", true, "Não foi possível finalizar o cache da varredura: "}}) {
    // Clears the obstacle of the round before, which would otherwise make the next save stop at an
    // earlier step.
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
    // Only the start is compared, since the rest of the message may depend on the system.
    EXPECT_TRUE(saved.error().starts_with(c.text)) << saved.error();
  }
  // A failed rename leaves the temporary file as it is.
  EXPECT_TRUE(fs::exists(folder_ / "data" / "last-disk-scan.json.tmp"));
}

TEST_F(CacheFolder, AFolderAtTheTemporaryNameIsSetAsideWholeAndTheSaveGoesOn) {
  fs::remove_all(folder_ / "data");
  // The folder has content, so removing it as if it were an empty folder or a file would not work,
  // and losing it would destroy something the cache did not write.
  fs::create_directories(folder_ / "data" / "last-disk-scan.json.tmp" / "inside");
  std::ofstream(folder_ / "data" / "last-disk-scan.json.tmp" / "inside" / "kept.txt") << "kept";
  DiskScanCache cache(folder_ / "data" / "last-disk-scan.json");
  const auto saved = cache.save(*parse_cached_disk_scan(record("")));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(DiskScanCache(folder_ / "data" / "last-disk-scan.json").load().has_value());
  std::vector<fs::path> aside;
  // The name is matched by its beginning, leaving the part after it open.
  for (const auto& entry : fs::directory_iterator(folder_ / "data"))
    if (entry.path().filename().string().starts_with("last-disk-scan.json.tmp.posto-de-lado-"))
      aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  // The file two levels down is still there, so the folder was moved as a whole and not emptied.
  EXPECT_TRUE(fs::exists(aside.front() / "inside" / "kept.txt"));
}

}  // namespace
}  // namespace ondra::storage
