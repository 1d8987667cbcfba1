// The registry layer over the emulated registry: location ids, value reading, listing,
// deletion, views, and that every operation closes what it opened.
#include "uninstall/registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "platform/process_id.hpp"
#include "platform/registry_emulated.hpp"

namespace {

using namespace ondra::uninstall;
using ondra::platform::EmulatedRegistry;
namespace platform = ondra::platform;

// The emulated registry's own helpers take the hive inside the path. The layer under test takes it
// apart, so the same key appears below as hklm with "SOFTWARE\\Vendor\\App".
constexpr const char* kApp = "HKLM\\SOFTWARE\\Vendor\\App";

class RegistryLayer : public ::testing::Test {
 protected:
  // A handle left open by any call in a test fails that test here.
  void TearDown() override { EXPECT_EQ(registry_.open_handles(), 0u); }
  EmulatedRegistry registry_;

  // Opens the key anew for each value and lets it go on return, so repeated reads leave no handle
  // behind for TearDown to find.
  std::optional<std::string> string_of(std::string_view name) {
    auto opened = open_registry_key(registry_, RegistryHive::hklm, "SOFTWARE\\Vendor\\App", RegistryView::bits64);
    EXPECT_TRUE(opened.key);
    return read_registry_string(*opened.key, name);
  }
};

TEST(RegistryLocations, HivesParseByShortOrLongNameWithoutRegardToCase) {
  EXPECT_EQ(parse_registry_hive("  hkey_users "), RegistryHive::hku);
  EXPECT_EQ(parse_registry_hive("hklm"), RegistryHive::hklm);
  EXPECT_EQ(parse_registry_hive("HKEY_CURRENT_USER"), RegistryHive::hkcu);
  // HKCR is a real Windows hive, but neither its short nor its long name is accepted here.
  EXPECT_EQ(parse_registry_hive("HKCR"), std::nullopt);
  EXPECT_EQ(parse_registry_hive("HKEY_CLASSES_ROOT"), std::nullopt);
}

// An id is hive, path and view between bars. The view may have spaces around it and the path keeps
// its own; a part after the view is ignored. An empty path, a missing view, a view other than 32
// or 64 and an unknown hive are each refused.
TEST(RegistryLocations, IdsParseBackAndRefuseWhatIsMalformed) {
  struct Case {
    std::string id;
    std::optional<RegistryLocation> expected;
  };
  const Case cases[] = {
      {"HKLM|SOFTWARE\\X|64", RegistryLocation{RegistryHive::hklm, RegistryView::bits64, "SOFTWARE\\X"}},
      {"HKU|S-1-5-21-1\\SOFTWARE\\X| 32 ",
       RegistryLocation{RegistryHive::hku, RegistryView::bits32, "S-1-5-21-1\\SOFTWARE\\X"}},
      {"hkcu| spaced path |64", RegistryLocation{RegistryHive::hkcu, RegistryView::bits64, " spaced path "}},
      {"HKLM|SOFTWARE\\X|64|extra", RegistryLocation{RegistryHive::hklm, RegistryView::bits64, "SOFTWARE\\X"}},
      {"HKLM||64", std::nullopt},
      {"HKLM|SOFTWARE\\X", std::nullopt},
      {"HKLM|SOFTWARE\\X|86", std::nullopt},
      {"HKCR|SOFTWARE\\X|64", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_registry_location(c.id), c.expected) << c.id;

  const std::string path = "S-1-5-21-9\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App";
  // Building an id and parsing it gives back the same three parts, here with a SID as the first
  // level of the path.
  EXPECT_EQ(parse_registry_location(registry_location_id(RegistryHive::hku, path, RegistryView::bits64)),
            (RegistryLocation{RegistryHive::hku, RegistryView::bits64, path}));
}

TEST_F(RegistryLayer, StringsAreTextTypesOnlyTrimmedOfNulsAndSpace) {
  registry_.set_string(kApp, "Plain", "App");
  // The explicit length keeps the NULs, which a plain literal would lose at the first one. Four
  // characters and two NULs make six; the reading drops the NULs and then the space before them.
  registry_.set_string(kApp, "Padded", std::string("App \0\0", 6));
  // Only the ends are trimmed, so a NUL between two characters stays in the result.
  registry_.set_string(kApp, "Inner", std::string("A\0B", 3));
  registry_.set_string(kApp, "Expand", "%ProgramFiles%\\App", platform::kRegExpandSz);
  registry_.set_string(kApp, "Empty", "");
  registry_.set_string(kApp, "Spaces", "   ");
  registry_.set_string(kApp, "Multi", "App", platform::kRegMultiSz);
  // These bytes would read as "A" in UTF-16; it is the type that rules the value out.
  registry_.set_value(kApp, "Binary", platform::kRegBinary, {'A', 0});
  // The bytes 00 D8 are U+D800 in little-endian UTF-16, half of a pair with no partner. The
  // reading replaces it with U+FFFD, EF BF BD in UTF-8, and keeps the x after it.
  registry_.set_value(kApp, "LoneSurrogate", platform::kRegSz, {0x00, 0xD8, 'x', 0});

  EXPECT_EQ(string_of("plain"), "App");  // names without regard to case
  EXPECT_EQ(string_of("Padded"), "App");
  EXPECT_EQ(string_of("Inner"), std::string("A\0B", 3));
  EXPECT_EQ(string_of("Expand"), "%ProgramFiles%\\App");
  EXPECT_EQ(string_of("LoneSurrogate"), "\xEF\xBF\xBDx");
  // An empty or blank text reads the same as a missing value, so callers need only one test for
  // "nothing there".
  for (const char* absent : {"Empty", "Spaces", "Multi", "Binary", "Missing"})
    EXPECT_EQ(string_of(absent), std::nullopt) << absent;
}

// A value of another type is not converted: the QWORD 7 would fit and the text "12" is a number,
// yet both read as absent.
TEST_F(RegistryLayer, DwordsAreDwordsOnly) {
  registry_.set_dword(kApp, "Size", 4096);
  registry_.set_qword(kApp, "Big", 7);
  registry_.set_string(kApp, "Text", "12");
  auto opened = open_registry_key(registry_, RegistryHive::hklm, "SOFTWARE\\Vendor\\App", RegistryView::bits64);
  ASSERT_TRUE(opened.key);
  EXPECT_EQ(read_registry_dword(*opened.key, "Size"), 4096u);
  EXPECT_EQ(read_registry_dword(*opened.key, "Big"), std::nullopt);
  EXPECT_EQ(read_registry_dword(*opened.key, "Text"), std::nullopt);
}

TEST_F(RegistryLayer, SubkeysListInNameOrderAndAKeyWithoutThemListsNone) {
  registry_.add_key("HKLM\\SOFTWARE\\Vendor\\beta");
  registry_.add_key("HKLM\\SOFTWARE\\Vendor\\Alpha");
  registry_.add_key(kApp);
  // Vendor itself was never added by name; adding a key below it made it.
  auto vendor = open_registry_key(registry_, RegistryHive::hklm, "SOFTWARE\\Vendor", RegistryView::bits64);
  ASSERT_TRUE(vendor.key);
  EXPECT_EQ(list_registry_subkeys(*vendor.key).names, (std::vector<std::string>{"Alpha", "App", "beta"}));
  auto app = open_registry_key(registry_, RegistryHive::hklm, "SOFTWARE\\Vendor\\App", RegistryView::bits64);
  const auto none = list_registry_subkeys(*app.key);
  // Code 0 with no names means that the key has no subkeys. The refusal below has no names either,
  // so only the code tells the two apart.
  EXPECT_EQ(none.code, 0u);
  EXPECT_TRUE(none.names.empty());

  // Set after the key was opened, so the failure strikes the listing through a handle already
  // held.
  registry_.fail(EmulatedRegistry::Operation::enumerate, "HKLM\\SOFTWARE\\Vendor", 5);
  const auto refused = list_registry_subkeys(*vendor.key);
  EXPECT_EQ(refused.code, 5u);
  EXPECT_TRUE(refused.names.empty());
}

// The same path names different keys of HKLM\SOFTWARE in the two views: the 32-bit one is
// redirected to WOW6432Node. HKCU has one copy, which both views reach.
TEST_F(RegistryLayer, TheMachinesSoftwareHasAThirtyTwoBitCopyAndTheUsersBranchIsShared) {
  registry_.add_key("HKLM\\SOFTWARE\\Only64");
  registry_.add_key("HKLM\\SOFTWARE\\WOW6432Node\\Only32");
  registry_.add_key("HKCU\\SOFTWARE\\Mine");
  EXPECT_TRUE(registry_key_exists(registry_, RegistryHive::hklm, "SOFTWARE\\Only64", RegistryView::bits64));
  EXPECT_FALSE(registry_key_exists(registry_, RegistryHive::hklm, "SOFTWARE\\Only64", RegistryView::bits32));
  EXPECT_TRUE(registry_key_exists(registry_, RegistryHive::hklm, "software\\only32", RegistryView::bits32));
  EXPECT_FALSE(registry_key_exists(registry_, RegistryHive::hklm, "SOFTWARE\\Only32", RegistryView::bits64));
  EXPECT_TRUE(registry_key_exists(registry_, RegistryHive::hkcu, "SOFTWARE\\Mine", RegistryView::bits32));
  // HKCU is the current user's key under HKU.
  const std::string sid(platform::kDefaultEmulatedUserSid);
  // Added under HKCU and found under the user's SID in HKU, because both names lead to one key.
  EXPECT_TRUE(registry_key_exists(registry_, RegistryHive::hku, sid + "\\SOFTWARE\\Mine", RegistryView::bits64));
}

// Calls the emulated registry directly, below the layer. An access mask with neither view flag, or
// with both, is refused as an invalid parameter, so code that forgets to choose a view fails in
// tests.
TEST_F(RegistryLayer, EveryOpenNamesExactlyOneView) {
  registry_.add_key(kApp);
  EXPECT_EQ(registry_.open_key(RegistryHive::hklm, u"SOFTWARE", platform::kKeyRead).code,
            platform::kErrorInvalidParameter);
  EXPECT_EQ(registry_
                .open_key(RegistryHive::hklm, u"SOFTWARE",
                          platform::kKeyRead | platform::kKeyWow64_32 | platform::kKeyWow64_64)
                .code,
            platform::kErrorInvalidParameter);
}

TEST_F(RegistryLayer, DeletionTakesTheSubtreeAndNeedsAParent) {
  registry_.add_key("HKLM\\SOFTWARE\\Vendor\\App\\Sub\\Deeper");
  registry_.add_key("HKLM\\SOFTWARE\\Vendor\\Other");
  registry_.add_key("HKLM\\TopLevel");
  // TopLevel has no backslash and so no parent key to delete it from. The code is 2, as for a
  // missing key, and the key stays.
  EXPECT_EQ(delete_registry_tree(registry_, RegistryHive::hklm, "TopLevel", RegistryView::bits64), 2u);
  EXPECT_TRUE(registry_.key_exists("HKLM\\TopLevel"));
  // Trailing backslashes are ignored, so this names App. Its subkeys go with it and its sibling
  // Other stays.
  EXPECT_EQ(delete_registry_tree(registry_, RegistryHive::hklm, "SOFTWARE\\Vendor\\App\\\\", RegistryView::bits64), 0u);
  EXPECT_FALSE(registry_.key_exists("HKLM\\SOFTWARE\\Vendor\\App"));
  EXPECT_TRUE(registry_.key_exists("HKLM\\SOFTWARE\\Vendor\\Other"));
  // Deleting again gives 2, and so does a path whose parent is missing. A refusal, as with the 5
  // below, comes back with its own code.
  EXPECT_EQ(delete_registry_tree(registry_, RegistryHive::hklm, "SOFTWARE\\Vendor\\App", RegistryView::bits64), 2u);
  EXPECT_EQ(delete_registry_tree(registry_, RegistryHive::hklm, "SOFTWARE\\Gone\\App", RegistryView::bits64), 2u);
  registry_.fail(EmulatedRegistry::Operation::remove, "HKLM\\SOFTWARE\\Vendor\\Other", 5);
  EXPECT_EQ(delete_registry_tree(registry_, RegistryHive::hklm, "SOFTWARE\\Vendor\\Other", RegistryView::bits64), 5u);
}

TEST(RegistryKeyPaths, SplitAtTheLastBackslash) {
  using Parts = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(split_registry_key_path("A\\B\\C"), (Parts{{"A\\B", "C"}}));
  EXPECT_EQ(split_registry_key_path("A\\B\\\\"), (Parts{{"A", "B"}}));
  EXPECT_EQ(split_registry_key_path("\\Leaf"), (Parts{{"", "Leaf"}}));
  EXPECT_EQ(split_registry_key_path("Leaf"), std::nullopt);
}

// Works on a real seed file in a temporary folder. The process id in the folder's name keeps test
// processes running at the same time apart.
class SeedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("ondra-seed-" + std::to_string(ondra::platform::current_process_id()));
    std::filesystem::create_directories(folder_);
    seed_ = folder_ / "registry.json";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void write(const ondra::core::Json& seed) { ASSERT_TRUE(ondra::core::write_file(seed_, seed.dump())); }

  std::filesystem::path folder_;
  std::filesystem::path seed_;
};

// A plain text or number in the seed stands for a string or a DWORD, and an object with "type" and
// "data" names any other type. The file is read again at the end to show that the deletion reached
// the disk.
TEST_F(SeedFile, TypedValuesLoadAndADeletionRewritesTheFile) {
  write({{"currentUserSid", "S-1-5-21-7"},
         {"keys",
          {{"HKCU\\SOFTWARE\\App",
            {{"Name", "App"}, {"Size", 12}, {"Where", {{"type", "REG_EXPAND_SZ"}, {"data", "%X%"}}}}},
           {"HKCU\\SOFTWARE\\App\\Child", ondra::core::Json::object()},
           {"HKLM\\SOFTWARE\\Keep", {{"Bin", {{"type", "REG_BINARY"}, {"data", "0aff"}}}}}}}});
  auto opened = EmulatedRegistry::open_seed_file(seed_);
  ASSERT_TRUE(opened) << opened.error();
  EmulatedRegistry& registry = **opened;
  // Written under HKCU and found under HKU with the SID that the seed itself gives.
  EXPECT_TRUE(registry.key_exists("HKU\\S-1-5-21-7\\SOFTWARE\\App\\Child"));
  {
    // The inner block closes this key before the deletion and before the count of open handles at
    // the end, which this fixture does not check by itself.
    auto key = open_registry_key(registry, RegistryHive::hkcu, "SOFTWARE\\App", RegistryView::bits64);
    ASSERT_TRUE(key.key);
    EXPECT_EQ(read_registry_dword(*key.key, "Size"), 12u);
    EXPECT_EQ(read_registry_string(*key.key, "Where"), "%X%");
  }
  EXPECT_EQ(delete_registry_tree(registry, RegistryHive::hkcu, "SOFTWARE\\App", RegistryView::bits64), 0u);
  auto stored = ondra::core::parse_json_strict(*ondra::core::read_file(seed_));
  ASSERT_TRUE(stored);
  // App went together with its Child, and no parent key such as SOFTWARE is written out as an
  // entry of its own, so one key is left.
  EXPECT_EQ((*stored)["keys"].size(), 1u);
  EXPECT_TRUE((*stored)["keys"].contains("HKLM\\SOFTWARE\\Keep"));
  EXPECT_EQ(registry.open_handles(), 0u);
}

// One registry object is kept while its file is replaced, and the next open goes by the new
// content. That lets a test see what an uninstaller run as a separate process removed.
TEST_F(SeedFile, AChangeByAnotherProcessIsSeenAtTheNextOpen) {
  write({{"keys", {{"HKLM\\SOFTWARE\\App", ondra::core::Json::object()}}}});
  auto opened = EmulatedRegistry::open_seed_file(seed_);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(registry_key_exists(**opened, RegistryHive::hklm, "SOFTWARE\\App", RegistryView::bits64));
  write({{"keys", {{"HKLM\\SOFTWARE\\Other", ondra::core::Json::object()}}}});
  EXPECT_FALSE(registry_key_exists(**opened, RegistryHive::hklm, "SOFTWARE\\App", RegistryView::bits64));
  EXPECT_TRUE(registry_key_exists(**opened, RegistryHive::hklm, "SOFTWARE\\Other", RegistryView::bits64));
}

// Refused are a hive other than the known ones, a negative number, a repeated "keys" and a top
// level that is not an object. The seeds are written as raw text because a Json object could not
// hold the same key twice.
TEST_F(SeedFile, AnInvalidSeedIsRefused) {
  for (const char* text : {"{\"keys\": {\"HKCR\\\\X\": {}}}", "{\"keys\": {\"HKLM\\\\X\": {\"V\": -1}}}",
                           "{\"keys\": {}, \"keys\": {}}", "[1]"}) {
    ASSERT_TRUE(ondra::core::write_file(seed_, text));
    EXPECT_FALSE(EmulatedRegistry::open_seed_file(seed_)) << text;
  }
}

}  // namespace
