// The session store: the lease, the 8-session limit and the 30-minute rule on given instants.
#include "uninstall/session.hpp"

#include <gtest/gtest.h>

#include "platform/process_id.hpp"

namespace {

using namespace ondra::uninstall;
using std::chrono::minutes;

UninstallSession session(std::string token) {
  UninstallSession made;
  made.token = std::move(token);
  return made;
}

TEST(SessionStore, NineSessionsKeepTheNewestEight) {
  UninstallSessionStore store;
  const auto now = ondra::core::monotonic_now();
  // All nine share one instant, so age cannot decide which session goes: the limit drops the one
  // inserted first.
  for (int i = 1; i <= 9; ++i) store.insert(session("t" + std::to_string(i)), now);
  EXPECT_FALSE(store.take("t1"));
  for (int i = 2; i <= 9; ++i) EXPECT_TRUE(store.take("t" + std::to_string(i))) << i;
}

TEST(SessionStore, AnOldSessionLivesUntilTheNextInsertion) {
  UninstallSessionStore store;
  const auto start = ondra::core::monotonic_now();
  store.insert(session("old"), start);
  store.insert(session("young"), start + minutes(5));
  // take is given no time and drops nothing by age; only insert does.
  auto taken = store.take("old");  // 31 minutes later, nothing inserted meanwhile
  ASSERT_TRUE(taken);
  store.insert(std::move(*taken), start);  // returned, as of its first start
  // At minute 31 "old" is 31 minutes old and goes, while "young", from minute 5, is 26 minutes old
  // and stays.
  store.insert(session("new"), start + minutes(31));
  EXPECT_FALSE(store.take("old"));
  EXPECT_TRUE(store.take("young"));
  EXPECT_TRUE(store.take("new"));
}

TEST(SessionStore, ATakenSessionIsUnknownUntilItIsPutBack) {
  UninstallSessionStore store;
  const auto now = ondra::core::monotonic_now();
  store.insert(session("a"), now);
  auto lease = store.take("a");
  ASSERT_TRUE(lease);
  EXPECT_FALSE(store.take("a"));
  // A taken session cannot be removed either: remove answers true only when the store held the
  // token at that moment.
  EXPECT_FALSE(store.remove("a"));
  store.insert(std::move(*lease), now);
  EXPECT_TRUE(store.remove("a"));
  EXPECT_FALSE(store.remove("a"));
}

TEST(SessionTokens, TimeSequenceAndProcessDiffer) {
  // Both calls get the same millisecond and run in the same process, so only the middle part of
  // the token can make them differ.
  const std::string first = next_session_token(1700000000123);
  const std::string second = next_session_token(1700000000123);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("1700000000123-"));
  EXPECT_TRUE(first.ends_with("-" + std::to_string(ondra::platform::current_process_id())));
}

}  // namespace
