// Compiled once per case by CTest: the control case must compile, and every other case must
// fail to, with the compiler naming the rule: a handler answers only the type its row gives the
// page, an event carries only its declared payload, and a record's table writes each key once,
// leaves out only an optional's key and holds only values with a JSON form.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_call.hpp"
#include "shell/command_table.hpp"

namespace ondra::shell {

struct Probe {
  std::string id;
};
constexpr auto record_table(const Probe*) { return core::record<Probe>("Probe", core::field("id", &Probe::id)); }

struct Other {
  std::string id;
};
constexpr auto record_table(const Other*) { return core::record<Other>("Other", core::field("id", &Other::id)); }

void answers_a_boolean(TypedCall<bool>& call) {
#if defined(CONTROL)
  call.answer_value(true);
  call.answer(core::Result<bool>(false));
#elif defined(ANOTHER_VALUE)
  call.answer_value(std::string("sim"));
#elif defined(ANOTHER_RESULT)
  call.answer(core::Result<std::string>(std::string("sim")));
#elif defined(A_NUMBER_FOR_A_BOOLEAN)
  call.answer_value(1);
#elif defined(NULL_FOR_A_VALUE)
  call.answer_null();
#elif defined(TEXT_FOR_A_VALUE)
  call.answer_text(core::JsonText::whole("true"));
#elif defined(NO_ANSWER_FOR_A_VALUE)
  call.leave_unanswered();
#endif
}

void answers_a_probe_list(TypedCall<std::vector<Probe>>& call) {
#if defined(CONTROL)
  call.answer_value(std::vector<Probe>{{"a"}});
#elif defined(ONE_FOR_A_LIST)
  call.answer_value(Probe{"a"});
#endif
}

void answers_a_probe_as_text(TypedCall<Probe>& call) {
#if defined(CONTROL)
  call.answer_text(core::RecordText<Probe>{core::JsonText::whole("{\"id\":\"a\"}")});
#elif defined(ANOTHER_RECORDS_TEXT)
  call.answer_text(core::RecordText<Other>{core::JsonText::whole("{\"id\":\"a\"}")});
#endif
}

inline constexpr core::PageEvent<Probe> kProbeEvent{"ondra://probe"};
inline constexpr core::PageEvent<bool> kFlagEvent{"ondra://flag"};
inline constexpr core::PageEvent<std::optional<Probe>> kMaybeProbeEvent{"ondra://maybe-probe"};

void sends_a_probe(AppHandle& app) {
#if defined(CONTROL)
  (void)app.emit(kProbeEvent, Probe{"a"});
  (void)app.emit(kFlagEvent, true);
  (void)app.emit(kMaybeProbeEvent, std::nullopt);
  (void)app.emit(kMaybeProbeEvent, Probe{"a"});
#elif defined(A_NUMBER_FOR_A_BOOLEAN_PAYLOAD)
  (void)app.emit(kFlagEvent, 1);
#elif defined(ANOTHER_PAYLOAD)
  (void)app.emit(kProbeEvent, std::string("a"));
#elif defined(A_LIST_FOR_ONE_PAYLOAD)
  (void)app.emit(kProbeEvent, std::vector<Probe>{{"a"}});
#endif
}

// Records whose tables break a rule; each is written only in its own case.
struct Derived : Probe {
  int extra = 0;
};
struct KeyTwice {
  std::string a;
  std::string b;
};
constexpr auto record_table(const KeyTwice*) {
  return core::record<KeyTwice>("KeyTwice", core::field("a", &KeyTwice::a), core::field("a", &KeyTwice::b));
}
struct AbsentText {
  std::string a;
};
constexpr auto record_table(const AbsentText*) {
  return core::record<AbsentText>("AbsentText", core::field("a", &AbsentText::a, {.presence = core::kMayBeAbsent}));
}
enum class Colour { red };
struct WithEnum {
  Colour colour = Colour::red;
};
constexpr auto record_table(const WithEnum*) {
  return core::record<WithEnum>("WithEnum", core::field("colour", &WithEnum::colour));
}

[[maybe_unused]] core::Json writes_a_record() {
#if defined(CONTROL)
  return core::to_json(Probe{"a"});
#elif defined(A_RECORD_DERIVED_FROM_ONE)
  return core::json_value(Derived{});
#elif defined(A_KEY_WRITTEN_TWICE)
  return core::to_json(KeyTwice{});
#elif defined(AN_ABSENT_KEY_ON_A_VALUE)
  return core::to_json(AbsentText{});
#elif defined(A_VALUE_WITHOUT_JSON_FORM)
  return core::to_json(WithEnum{});
#else
  return {};
#endif
}

constexpr CommandSpec kRows[] = {
    command<&answers_a_boolean>("answers_a_boolean", ThreadKind::event_loop),
    command<&answers_a_probe_list>("answers_a_probe_list", ThreadKind::event_loop),
    command<&answers_a_probe_as_text>("answers_a_probe_as_text", ThreadKind::event_loop),
};

}  // namespace ondra::shell
