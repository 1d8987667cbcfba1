/*
 * Follows a command from its name to its answer: lookup in the table, dispatch, decoding of the
 * arguments and the refusal texts the page receives. request_for builds a request whose reply
 * lands in an Answer owned by the test; dispatch_command sends it through the real table, while
 * decode_with gives it to a bare call to try the decoders alone. Commands of the event loop have
 * answered by the time dispatch returns, so their Answer is read at once. A command that runs on a
 * worker needs a promise and a bounded wait instead.
 */
#include "shell/command_table.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "shell/command_call.hpp"
#include "shell/fake_window_host.hpp"

namespace ondra::shell {
namespace {

using core::Json;

// `replied` is separate from `ok` so that a test can tell silence from a refusal, which both leave
// `ok` false.
struct Answer {
  bool replied = false;
  bool ok = false;
  Json value;
};

// The reply keeps a reference to `answer`, which must therefore outlive the request and any call
// made from it. A second reply would overwrite the first, which is how a test notices that a call
// answered twice with different texts.
Request request_for(std::string name, Json args, Answer& answer) {
  Request request;
  request.command = std::move(name);
  request.args = std::move(args);
  request.window = "main";
  request.app = std::make_shared<testing::FakeApp>();
  request.reply = [&answer](bool ok, Json value) { answer = {true, ok, std::move(value)}; };
  return request;
}

TEST(FindCommand, MatchesWholeNamesExactly) {
  struct Case {
    const char* name;
    bool found;
  } cases[] = {
      {"get_debug_mode", true},
      {"exit_app", true},  // the shortest name
      {"upgrade_all_winget_packages", true},
      {"minimize_to_tray_and_remember", true},  // the longest name
      {"Get_debug_mode", false},
      {"GET_DEBUG_MODE", false},
      {" get_debug_mode", false},
      {"get_debug_mode ", false},
      {"get_debug_mod", false},
      {"get_debug", false},
      {"", false},
      {"minimize_to_tray_and_remember_", false},
  };
  for (const auto& c : cases) EXPECT_EQ(find_command(c.name) != nullptr, c.found) << c.name;
}

TEST(FindCommand, FindsEveryNameOfTheTableAsItself) {
  std::set<std::string_view> names;
  for (const auto& spec : command_specs()) {
    // Addresses are compared, not names: if two rows shared a name, the lookup could return just
    // one of them and the other would fail here.
    EXPECT_EQ(find_command(spec.name), &spec);
    names.insert(spec.name);
  }
  EXPECT_EQ(names.size(), command_specs().size());  // no name appears twice
}

// False means that nothing ran and nothing was answered, so the caller still owes the page a reply
// and gets its text from command_not_found_text.
TEST(DispatchCommand, LeavesUnknownNamesToTheShell) {
  Answer answer;
  EXPECT_FALSE(dispatch_command(request_for("get_Debug_mode", Json::object(), answer)));
  EXPECT_FALSE(answer.replied);
  EXPECT_EQ(command_not_found_text("get_Debug_mode"), "Command get_Debug_mode not found");
}

TEST(DispatchCommand, AnswersEventLoopCommandsBeforeReturning) {
  Answer answer;
  EXPECT_TRUE(dispatch_command(request_for("get_current_window_label", Json::object(), answer)));
  ASSERT_TRUE(answer.replied);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "main");
}

// Argument refusals of event-loop commands, through the real table.
TEST(DispatchCommand, RefusesArgumentsWithTheTablesTexts) {
  // A list in place of the object counts as a missing key, while a null under a required key
  // counts as present with the wrong type. With two bad values, as in the second
  // record_client_error case, the refusal names the first argument.
  struct Case {
    const char* command;
    Json args;
    std::string expected;
  } cases[] = {
      {"set_debug_mode", Json::object(),
       "invalid args `enabled` for command `set_debug_mode`: command set_debug_mode missing required key enabled"},
      {"set_debug_mode", Json::array({true}),
       "invalid args `enabled` for command `set_debug_mode`: command set_debug_mode missing required key enabled"},
      {"set_debug_mode", Json{{"enabled", "true"}},
       "invalid args `enabled` for command `set_debug_mode`: invalid type: string \"true\", expected a boolean"},
      {"set_debug_mode", Json{{"enabled", nullptr}},
       "invalid args `enabled` for command `set_debug_mode`: invalid type: null, expected a boolean"},
      {"record_client_error", Json{{"message", "boom"}},
       "invalid args `componentStack` for command `record_client_error`: command record_client_error missing "
       "required key componentStack"},
      {"record_client_error", Json{{"message", 1}, {"componentStack", 2}},
       "invalid args `message` for command `record_client_error`: invalid type: integer `1`, expected a string"},
      {"open_disk_item", Json{{"path", "/tmp"}, {"reveal", 0}},
       "invalid args `reveal` for command `open_disk_item`: invalid type: integer `0`, expected a boolean"},
  };
  for (auto& c : cases) {
    Answer answer;
    // Dispatch returns true for a refusal as well: the result says that the command exists, not
    // that it succeeded.
    EXPECT_TRUE(dispatch_command(request_for(c.command, c.args, answer)));
    ASSERT_TRUE(answer.replied) << c.command;
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.expected);
  }
}

// The decoders themselves, one table per argument type, through a bare Call.
struct Decoded {
  Answer answer;
  bool refused = false;
};

// Runs one decoder against a call that has no table row, so any key may be read. The inner block
// ends the call before `d` is returned, because the reply still refers to `d.answer` until then.
template <class Decode>
Decoded decode_with(Json args, Decode decode, bool bytes_payload = false) {
  Decoded d;
  Request request = request_for("test_command", std::move(args), d.answer);
  request.bytes_payload = bytes_payload;
  {
    TypedCall<std::nullptr_t> call(std::move(request));
    decode(call);
    d.refused = call.refused();
    // A refusal has already been the answer. Without this line an accepted call would be destroyed
    // unanswered and would reply with a failure of its own.
    if (!d.refused) call.answer_null();
  }
  return d;
}

TEST(CallDecoders, CheckTypesAndRanges) {
  // The numbers sit on the edges of the types: 4294967295 is the largest u32 and one more needs 64
  // bits, 18446744073709551615 fits u64 but not i64, and -1 fits just the signed and the floating
  // reads. Texts and booleans are not converted, so "7" is no number.
  struct Case {
    Json value;
    bool u32_ok, u64_ok, i64_ok, number_ok;
  } cases[] = {
      {0, true, true, true, true},
      {4294967295ULL, true, true, true, true},
      {4294967296ULL, false, true, true, true},
      {-1, false, false, true, true},
      {18446744073709551615ULL, false, true, false, true},
      {1.5, false, false, false, true},
      {"7", false, false, false, false},
      {true, false, false, false, false},
  };
  for (const auto& c : cases) {
    const Json args{{"n", c.value}};
    // Each decoder gets a call of its own, since a refusal stays with the call and would be
    // counted against the next decoder.
    EXPECT_EQ(!decode_with(args, [](Call& call) { (void)call.u32("n"); }).refused, c.u32_ok) << c.value;
    EXPECT_EQ(!decode_with(args, [](Call& call) { (void)call.u64("n"); }).refused, c.u64_ok) << c.value;
    EXPECT_EQ(!decode_with(args, [](Call& call) { (void)call.i64("n"); }).refused, c.i64_ok) << c.value;
    EXPECT_EQ(!decode_with(args, [](Call& call) { (void)call.number("n"); }).refused, c.number_ok) << c.value;
  }
}

TEST(CallDecoders, ReadValuesOfEveryType) {
  const Json args{{"t", "texto"}, {"b", false}, {"f", 0.5}, {"l", {"a", "b"}}, {"n", 4294967295ULL}, {"s", -7}};
  decode_with(args, [](Call& call) {
    EXPECT_EQ(call.text("t"), "texto");
    EXPECT_EQ(call.boolean("b"), false);
    EXPECT_EQ(call.number("f"), 0.5f);
    EXPECT_EQ(call.texts("l"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(call.u32("n"), 4294967295u);
    EXPECT_EQ(call.i64("s"), -7);
    EXPECT_FALSE(call.refused());
  });
}

TEST(CallDecoders, TreatNullAndMissingOptionalsAsAbsent) {
  decode_with(Json{{"deviceId", nullptr}, {"extra", 1}}, [](Call& call) {
    EXPECT_EQ(call.optional_text("deviceId"), std::nullopt);
    EXPECT_EQ(call.optional_number("volume"), std::nullopt);
    EXPECT_FALSE(call.refused());
  });
  // Arguments that are not an object at all leave an optional absent too, instead of causing a
  // refusal.
  decode_with("not an object", [](Call& call) {
    EXPECT_EQ(call.optional_boolean("forceRefresh"), std::nullopt);
    EXPECT_FALSE(call.refused());
  });
  // A value that is present but wrong is refused, not treated as absent, so the page learns that
  // its "30" was not used.
  auto present_but_wrong = decode_with(Json{{"days", "30"}}, [](Call& call) { (void)call.optional_u32("days"); });
  EXPECT_TRUE(present_but_wrong.refused);
}

TEST(CallDecoders, AnswerOnlyTheFirstRefusal) {
  // Both reads fail, "a" because it is missing and "b" because 1 is no boolean. The text of the
  // first must survive the second read.
  auto d = decode_with(Json{{"b", 1}}, [](Call& call) {
    (void)call.text("a");
    (void)call.boolean("b");
  });
  EXPECT_EQ(d.answer.value, "invalid args `a` for command `test_command`: command test_command missing required key a");
}

TEST(CallDecoders, RefuseListsWithOtherThanTexts) {
  auto d = decode_with(Json{{"ids", {"a", 2}}}, [](Call& call) { (void)call.texts("ids"); });
  EXPECT_EQ(d.answer.value,
            "invalid args `ids` for command `test_command`: invalid type: integer `2`, expected a string");
}

TEST(CallDecoders, RefusePathsLongerThanTheSystemTakes) {
  const std::string longest(32'767, 'a');
  // U+1F4C1 is two UTF-16 units however many bytes it takes in UTF-8.
  const std::string folders = "\xF0\x9F\x93\x81";
  std::string two_units_too_many;
  // 16,384 characters of two units each make 32,768 units, one above the limit. A count of
  // characters would let this text pass, and a count of bytes would report 65,536.
  for (int i = 0; i < 16'384; ++i) two_units_too_many += folders;
  struct Case {
    const char* what;
    Json args;
    std::string refusal;  // empty when taken
  };
  const Case cases[] = {
      {"a path of 32,767 units", Json{{"path", longest}}, ""},
      {"one unit more", Json{{"path", longest + "a"}},
       "invalid args `path` for command `test_command`: invalid length 32768, expected a path of at most 32767 "
       "UTF-16 units"},
      {"characters beyond the basic plane", Json{{"path", two_units_too_many}},
       "invalid args `path` for command `test_command`: invalid length 32768, expected a path of at most 32767 "
       "UTF-16 units"},
      {"one long path in a list", Json{{"folderPaths", {"/ok", longest + "a"}}},
       "invalid args `folderPaths` for command `test_command`: invalid length 32768, expected a path of at most "
       "32767 UTF-16 units"},
      {"a message may be longer than a path", Json{{"message", longest + "a"}}, ""},
  };
  for (const Case& c : cases) {
    // Each case has a single argument, so its key is enough to choose between the list decoder and
    // the plain one.
    const std::string key = c.args.begin().key();
    auto d = decode_with(c.args, [&](Call& call) {
      if (key == "folderPaths")
        (void)call.texts(key);
      else
        (void)call.text(key);
    });
    EXPECT_EQ(d.refused, !c.refusal.empty()) << c.what;
    if (!c.refusal.empty()) {
      EXPECT_EQ(d.answer.value, c.refusal) << c.what;
    }
  }
}

// Every text argument of every command has a length: at its most it is taken, a unit more is
// refused before any body sees it, alone or as an item of a list.
TEST(CallDecoders, EveryTextArgumentOfTheTableHasALength) {
  std::set<std::string> seen;
  for (const CommandSpec& spec : command_specs()) {
    for (const ArgSpec& arg : spec.args) {
      if (arg.type != ArgType::text && arg.type != ArgType::texts) continue;
      const std::string key(arg.key);
      // The limit is looked up by key alone, so a key that several commands share needs one check.
      if (!seen.insert(key).second) continue;
      const std::size_t most = most_text_units(key);
      EXPECT_GE(most, 256u) << key;  // room for any identifier or name the system gives
      for (const std::size_t units : {most - 1, most, most + 1}) {
        SCOPED_TRACE(key + " of " + std::to_string(units) + " units");
        const std::string value(units, 'a');
        const bool is_list = arg.type == ArgType::texts;
        // The limit holds for each item, not for the list as a whole: with `most` units in the
        // second item the list holds one unit more in total, and it must still be taken.
        const Json args{{key, is_list ? Json{"b", value} : Json(value)}};
        auto d = decode_with(args, [&](Call& call) {
          if (is_list)
            (void)call.texts(key);
          else
            (void)call.text(key);
        });
        EXPECT_EQ(d.refused, units > most);
        // The words between the two pinned parts name the kind of value, which differs from key to
        // key, so they are left open.
        if (units > most) {
          const std::string refusal = d.answer.value.get<std::string>();
          EXPECT_TRUE(refusal.starts_with("invalid args `" + key + "` for command `test_command`: invalid length " +
                                          std::to_string(units) + ", expected "))
              << refusal;
          EXPECT_TRUE(refusal.ends_with(" of at most " + std::to_string(most) + " UTF-16 units")) << refusal;
        }
      }
    }
  }
  // The loop would pass without checking anything if the table declared no texts, so a few known
  // keys must have been met.
  EXPECT_TRUE(seen.count("registryIds") && seen.count("appId") && seen.count("providerId") && seen.count("theme") &&
              seen.count("message") && seen.count("componentStack"));
}

TEST(CallDecoders, RefuseABytesPayload) {
  auto d = decode_with(
      Json(nullptr), [](Call& call) { (void)call.text("path"); }, true);
  EXPECT_EQ(d.answer.value,
            "invalid args `path` for command `test_command`: command test_command expected a value for key path but "
            "the IPC call used a bytes payload");
}

// The call goes away at the end of its block with no answer given; its destructor then replies
// with a failure, so the page is not left waiting.
TEST(Call, AlwaysAnswersOnce) {
  Answer answer;
  { Call call(request_for("forgetful", Json::object(), answer)); }
  EXPECT_TRUE(answer.replied);
  EXPECT_FALSE(answer.ok);
}

TEST(TaskCommands, RefuseArgumentsOnAWorker) {
  // The answer comes from another thread, so it travels through a promise, which also makes the
  // wait possible; reading a plain Answer here would race with the worker.
  std::promise<Answer> done;
  Request request;
  request.command = "terminate_process";
  // -1 is an integer but outside u32, so the text speaks of an invalid value, not of an invalid
  // type. The refusal also means that no process is touched.
  request.args = Json{{"id", -1}};
  request.app = std::make_shared<testing::FakeApp>();
  request.reply = [&done](bool ok, Json value) { done.set_value({true, ok, std::move(value)}); };
  EXPECT_TRUE(dispatch_command(std::move(request)));
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Answer answer = future.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "invalid args `id` for command `terminate_process`: invalid value: integer `-1`, expected u32");
}

}  // namespace
}  // namespace ondra::shell
