// Compiled once per case by CTest: the control case must compile, and every other case must
// not, because a handler can answer only the type its row gives the page, and an event carries
// only its declared payload.

#include <cstddef>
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

inline constexpr core::PageEvent<Probe> kProbeEvent{"ondra://probe"};

void sends_a_probe(AppHandle& app) {
#if defined(CONTROL)
  (void)app.emit(kProbeEvent, Probe{"a"});
#elif defined(ANOTHER_PAYLOAD)
  (void)app.emit(kProbeEvent, std::string("a"));
#elif defined(A_LIST_FOR_ONE_PAYLOAD)
  (void)app.emit(kProbeEvent, std::vector<Probe>{{"a"}});
#endif
}

constexpr CommandSpec kRows[] = {
    command<&answers_a_boolean>("answers_a_boolean", ThreadKind::event_loop),
    command<&answers_a_probe_list>("answers_a_probe_list", ThreadKind::event_loop),
};

}  // namespace ondra::shell
