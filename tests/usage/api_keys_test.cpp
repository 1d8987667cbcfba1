/*
 * Checks how API keys are validated, stored, loaded, deleted and masked for display, using an
 * in-memory credential store. store_api_key trims and checks the typed text before it writes, and
 * load_api_key reads back what was kept. Switches on the fake store then make writes fail or the
 * whole store unavailable, to tell the error texts apart.
 */
#include "usage/api_keys.hpp"

#include <gtest/gtest.h>

#include "fake_credentials.hpp"

namespace ondra::usage {
namespace {

constexpr const char* kOpenRouterMessage = "Informe uma chave OpenRouter válida (sk-or-…).";
constexpr const char* kOpenCodeGoMessage = "Informe uma chave OpenCode Go válida (sk-…).";

TEST(ApiKeysTest, StoreChecksTrimsAndKeepsOnlyTheKey) {
  // The prefix has 6 bytes, so 250 more make exactly 256; the next string is one byte over the
  // limit.
  const std::string kLongestKey = "sk-or-" + std::string(250, 'k');
  const std::string kTooLongKey = kLongestKey + "x";
  struct Case {
    ApiKeyProvider provider;
    // A view with its own length can carry a NUL inside the text; a plain C string would end there
    // and hide the case.
    std::string_view typed;
    const char* stored;  // nullptr: refused with the format message
  };
  // The shortest accepted key has 20 bytes: "sk-or-" plus 14. The prefix is case-sensitive, and
  // OpenCode Go asks only for "sk-", so it also takes a key that begins with "sk-or-". Blanks are
  // trimmed at the ends but refused inside, including the no-break space. Other non-ASCII text
  // such as é is kept.
  const Case cases[] = {
      {ApiKeyProvider::openrouter, "  sk-or-0123456789abcd\n", "sk-or-0123456789abcd"},
      {ApiKeyProvider::openrouter, "sk-or-0123456789abc", nullptr},  // 19 bytes
      {ApiKeyProvider::openrouter, "sk-or-0123 456789abcdef", nullptr},
      {ApiKeyProvider::openrouter, "sk-or-0123\t456789abcdef", nullptr},
      {ApiKeyProvider::openrouter, "sk-or-0123\u00a0456789abcdef", nullptr},
      {ApiKeyProvider::openrouter, "SK-OR-0123456789abcdef", nullptr},
      {ApiKeyProvider::openrouter, "sk-0123456789abcdefghij", nullptr},
      {ApiKeyProvider::opencode_go, "sk-or-0123456789abcd", "sk-or-0123456789abcd"},
      {ApiKeyProvider::opencode_go, "", nullptr},
      // Control characters: the credential store could keep only the part before a NUL.
      {ApiKeyProvider::openrouter, std::string_view("sk-or-0123456789abcd\0efgh", 25), nullptr},
      {ApiKeyProvider::openrouter, "sk-or-0123456789\nabcdef", nullptr},
      {ApiKeyProvider::openrouter,
       "sk-or-0123456789\x7f"
       "abcdef",
       nullptr},
      {ApiKeyProvider::openrouter,
       "sk-or-0123456789\x1b"
       "abcdef",
       nullptr},
      {ApiKeyProvider::openrouter, "sk-or-0123456789\u0080abcdef", nullptr},
      {ApiKeyProvider::opencode_go, std::string_view("sk-0123456789abcdefgh\0", 22), nullptr},
      {ApiKeyProvider::openrouter, "sk-or-0123456789abcdé~", "sk-or-0123456789abcdé~"},
      // 256 bytes is the longest key; a longer text is something pasted in a key's place.
      {ApiKeyProvider::openrouter, kLongestKey, kLongestKey.c_str()},
      {ApiKeyProvider::openrouter, kTooLongKey, nullptr},
  };
  for (const auto& c : cases) {
    // A new store for each case lets the empty-entries check below prove that a refused key wrote
    // nothing.
    FakeCredentialStore store;
    auto result = store_api_key(store, c.provider, c.typed);
    if (c.stored) {
      ASSERT_TRUE(result.ok()) << c.typed;
      EXPECT_EQ(load_api_key(store, c.provider), c.stored);
    } else {
      ASSERT_FALSE(result.ok()) << c.typed;
      EXPECT_TRUE(store.entries.empty());
      EXPECT_EQ(result.error(), c.provider == ApiKeyProvider::openrouter ? kOpenRouterMessage : kOpenCodeGoMessage);
    }
  }
}

TEST(ApiKeysTest, StoreFailuresAndDeletes) {
  FakeCredentialStore store;
  EXPECT_TRUE(delete_api_key(store, ApiKeyProvider::openrouter).ok());  // never stored
  // Written straight into the store, since store_api_key would refuse it. A blank entry loads as
  // no key.
  store.entries[FakeCredentialStore::key("Ondra", "opencode-go-api-key")] = " \t\n";
  EXPECT_EQ(load_api_key(store, ApiKeyProvider::opencode_go), std::nullopt);
  // This switch makes deletes fail as well as writes, each with its own message.
  store.fail_writes = true;
  EXPECT_EQ(store_api_key(store, ApiKeyProvider::openrouter, "sk-or-0123456789abcdef").error(), kKeyStoreFailed);
  EXPECT_EQ(delete_api_key(store, ApiKeyProvider::openrouter).error(), kKeyDeleteFailed);
  // fail_writes is still set, so these lines also show that an unavailable store is reported ahead
  // of a failed write or delete.
  store.ready = false;
  EXPECT_EQ(store_api_key(store, ApiKeyProvider::openrouter, "sk-or-0123456789abcdef").error(), kCredentialUnavailable);
  EXPECT_EQ(delete_api_key(store, ApiKeyProvider::openrouter).error(), kCredentialUnavailable);
}

TEST(ApiKeysTest, MaskShowsTheLastFourOnlyOfALongKey) {
  EXPECT_EQ(masked_api_key("sk-or-0123456789abcd"), "••••••••abcd");
  // The last four are counted in characters, not bytes: é, €, the emoji and x take 2 + 3 + 4 + 1 =
  // 10 bytes, and cutting by bytes could split one of them.
  EXPECT_EQ(masked_api_key("abcdefghé€😀x"), "••••••••é€😀x");
  EXPECT_EQ(masked_api_key("abc"), "••••••••");
  // Eight characters show nothing and nine show four. The row of dots has a fixed length, so it
  // does not tell how long the key is.
  EXPECT_EQ(masked_api_key("abcdefgh"), "••••••••");
  EXPECT_EQ(masked_api_key("abcdefghi"), "••••••••fghi");
}

}  // namespace
}  // namespace ondra::usage
