#pragma once
// One command being answered: its arguments decoded in order, each decoder recording the
// first refusal, and the single reply.

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "shell/command_table.hpp"

namespace ondra::shell {

// A record argument passed on to its body as JSON (the body decodes its fields).
struct RecordArg {
  core::Json value;
  std::string_view type_name;
};

class Call {
 public:
  // A call of a command of the table: each argument it decodes is checked against the row's
  // declaration, so the page's contract is what the handler reads.
  Call(Request request, const CommandSpec& spec);
  // A bare call, for decoders used outside the table.
  explicit Call(Request request);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const std::string& name() const { return request_.command; }
  const std::string& window() const { return request_.window; }
  const AppHandlePtr& app() const { return request_.app; }

  // Required arguments: the value, or empty once any argument has been refused.
  std::optional<std::string> text(std::string_view key);
  std::optional<bool> boolean(std::string_view key);
  std::optional<float> number(std::string_view key);
  std::optional<std::uint32_t> u32(std::string_view key);
  std::optional<std::uint64_t> u64(std::string_view key);
  std::optional<std::int64_t> i64(std::string_view key);
  std::optional<std::vector<std::string>> texts(std::string_view key);

  // Optional arguments: empty when the key is missing or null (or after a refusal).
  std::optional<std::string> optional_text(std::string_view key);
  std::optional<bool> optional_boolean(std::string_view key);
  std::optional<float> optional_number(std::string_view key);
  std::optional<std::uint32_t> optional_u32(std::string_view key);
  std::optional<std::uint64_t> optional_u64(std::string_view key);
  std::optional<std::int64_t> optional_i64(std::string_view key);
  std::optional<RecordArg> optional_record(std::string_view key, std::string_view type_name);

  // After the decoders: true when an argument was refused, which has then been answered. A
  // handler whose reads differ from its row's declaration is answered with that fault instead.
  bool refused();

  // Any command may fail, with one text.
  void answer_failure(std::string_view text) { reply(false, core::Json(std::string(text))); }

 protected:
  void reply(bool ok, core::Json value);
  // A success value already written as JSON text, passed on without a document.
  void reply_text(core::JsonText value);
  void stay_unanswered() { replied_ = true; }

 private:
  enum class Presence { required, optional };
  void check_declared(std::string_view key, ArgType type, Presence presence, std::string_view record = {});
  const core::Json* lookup(std::string_view key, Presence presence);
  template <class T>
  std::optional<T> decode(std::string_view key, Presence presence);
  void refuse(std::string_view key, std::string_view reason);

  Request request_;
  const CommandSpec* spec_ = nullptr;
  std::size_t next_arg_ = 0;               // the declared argument the next read must be
  std::optional<std::string> undeclared_;  // the first read that differs from the declaration
  std::optional<std::string> refusal_;
  bool replied_ = false;
};

// What the command that ends the process answers: nothing, ever ("never" to the page).
struct NoReply {};

// The page type of what a command answers, in the contract's notation.
template <class T>
std::string reply_type() {
  if constexpr (std::is_same_v<T, NoReply>)
    return "never";
  else
    return core::page_type<T>();
}

// A call of a command whose handler answers a `T`: it can answer only a `T` (or fail), so the
// reply type its row gives the page is the type the handler answers.
template <class T>
class TypedCall : public Call {
 public:
  using Call::Call;

  template <class U>
  requires std::same_as<U, T>
  void answer(const core::Result<U>& result) {
    if (result.ok())
      reply(true, core::json_value(result.value()));
    else
      answer_failure(result.error());
  }

  template <class U>
  requires std::same_as<U, T> || std::same_as<std::optional<U>, T>
  void answer_value(const U& value) { reply(true, core::json_value(value)); }

  void answer_null() requires std::same_as<T, std::nullptr_t> || core::IsOptional<T>::value {
    reply(true, core::Json(nullptr));
  }

  // A record already written as text by its own writer, passed on without a document.
  template <class U>
  requires std::same_as<U, T> || std::same_as<std::optional<U>, T>
  void answer_text(core::RecordText<U> value) { reply_text(std::move(value.text)); }

  // The process ends in the handler; no answer is ever sent, and none is owed.
  void leave_unanswered() requires std::same_as<T, NoReply> { stay_unanswered(); }
};

namespace command_detail {

template <class T>
T answered_by(void (*)(TypedCall<T>&));

template <auto handler>
void run(Request request, const CommandSpec& spec) {
  TypedCall<decltype(answered_by(handler))> call(std::move(request), spec);
  handler(call);
}

}  // namespace command_detail

// A row of the command table for `handler`, a `void(TypedCall<T>&)`: the row's reply type is
// the page type of `T`, so no row can declare a reply its handler does not give.
template <auto handler>
constexpr CommandSpec command(std::string_view name, ThreadKind thread, std::span<const ArgSpec> args = {}) {
  using Reply = decltype(command_detail::answered_by(handler));
  return CommandSpec{name, thread, &command_detail::run<handler>, args, &reply_type<Reply>};
}

// The longest text, in UTF-16 units, that the text argument (or each item of the list of
// texts) named `key` takes; a longer one is refused with "invalid length".
std::size_t most_text_units(std::string_view key);

// The JSON reader's description of a value that is not of the expected type or range,
// such as "invalid type: string \"yes\", expected a boolean".
std::string mismatch_text(const core::Json& found, std::string_view expected, bool wrong_range = false);

}  // namespace ondra::shell
