/*
 * Checks that preference text is parsed strictly, that provider lists are cleaned by different
 * rules, and that a saved file reads back unchanged.
 */
#include "usage/preferences.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "usage_data_folder.hpp"

namespace ondra::usage {
namespace {

using Ids = std::vector<std::string>;

TEST(PreferencesParseTest, BadFilesReadAsEmpty) {
  // One fault discards the whole text, including a repeated key, a trailing comma or anything
  // after the closing brace.
  for (const char* text :
       {"", "null", R"({"providerOrder":"codex"})", R"({"providerOrder":["codex"],})",
        R"({"providerOrder":["a"],"providerOrder":["b"]})", "{\"disabledProviders\":[1]}", "{\"providerOrder\":[]} x"})
    EXPECT_EQ(parse_subscription_preferences(text), SubscriptionPreferences{}) << text;
  const auto only_order = parse_subscription_preferences(R"({"providerOrder":["codex"],"other":1})");
  EXPECT_TRUE(only_order.disabled_providers.empty());
  EXPECT_EQ(only_order.provider_order, Ids{"codex"});
}

TEST(PreferencesCleanTest, OrderKeepsFirstKnownDisabledKeepsRepeats) {
  // The unknown gemini and the second codex go; the order stays.
  EXPECT_EQ(clean_provider_order({"codex", "gemini", "codex", "claude"}), (Ids{"codex", "claude"}));
  // Names match by exact case, so Claude is dropped.
  EXPECT_EQ(clean_disabled_providers({"codex", "Claude", "codex"}), (Ids{"codex", "codex"}));
}

class PreferencesFileTest : public UsageDataFolderTest {};

TEST_F(PreferencesFileTest, SavedWholeAndReadBack) {
  ASSERT_TRUE(save_subscription_preferences({}).ok());
  EXPECT_EQ(*core::read_file(subscription_preferences_path()),
            "{\n  \"disabledProviders\": [],\n  \"providerOrder\": []\n}");
  // The disabled list comes first, then the order.
  ASSERT_TRUE(save_subscription_preferences({{"codex"}, {"openrouter", "x"}}).ok());
  EXPECT_EQ(load_subscription_preferences(), (SubscriptionPreferences{{"codex"}, {"openrouter", "x"}}));
  // Loading the order cleans it, so the unknown x disappears here although the file keeps it.
  EXPECT_EQ(load_provider_order(), Ids{"openrouter"});
  EXPECT_FALSE(std::filesystem::exists(subscription_preferences_path().string() + ".tmp"));
}

}  // namespace
}  // namespace ondra::usage
