// Libraries opened at their first use: a library or a function that is not there makes the
// feature unavailable with the loader's reason, never a crash.

#include "platform/linux/lazy_library.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace ondra::platform {
namespace {

struct LengthCalls {
  decltype(&::strlen) strlen = nullptr;
};

TEST(LazyLibrary, AMissingLibraryIsUnavailableWithTheLoadersReason) {
  LazyLibrary<LengthCalls> library(
      "libondra-nao-existe.so.7", [](LibrarySymbols& symbols, LengthCalls& calls) { symbols("strlen", calls.strlen); });
  EXPECT_EQ(library.get(), nullptr);
  EXPECT_NE(library.failure().find("libondra-nao-existe.so.7"), std::string::npos) << library.failure();
  EXPECT_EQ(library.get(), nullptr);  // asked again, still no library and no crash
}

TEST(LazyLibrary, AMissingFunctionMakesTheWholeSetUnavailable) {
  LazyLibrary<LengthCalls> library("libc.so.6", [](LibrarySymbols& symbols, LengthCalls& calls) {
    symbols("ondra_funcao_que_nao_existe", calls.strlen);
  });
  EXPECT_EQ(library.get(), nullptr);
  EXPECT_NE(library.failure().find("ondra_funcao_que_nao_existe"), std::string::npos) << library.failure();
}

// Every thread that asks first gets the same bound calls, the library opened once.
TEST(LazyLibrary, BindsTheFunctionsOnceForEveryThread) {
  int bindings = 0;
  static int* counter = nullptr;
  counter = &bindings;
  LazyLibrary<LengthCalls> library("libc.so.6", [](LibrarySymbols& symbols, LengthCalls& calls) {
    ++*counter;
    symbols("strlen", calls.strlen);
  });
  std::vector<const LengthCalls*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&library, &slot] { slot = library.get(); });
  for (auto& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr) << library.failure();
  for (const auto* calls : seen) EXPECT_EQ(calls, seen[0]);
  EXPECT_EQ(bindings, 1);
  EXPECT_EQ(seen[0]->strlen("ondra"), 5u);
  EXPECT_TRUE(library.failure().empty());
}

}  // namespace
}  // namespace ondra::platform
