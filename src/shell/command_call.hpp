#pragma once
// One command being answered: its arguments decoded in order, each decoder recording the
// first refusal, and the single reply.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/command_table.hpp"

namespace ondra::shell {

// A record argument passed on to its body as JSON (the body decodes its fields).
struct RecordArg {
  core::Json value;
  std::string_view type_name;
};

template <class T>
core::Json to_reply(const T& value) {
  if constexpr (std::is_same_v<T, core::Json>) {
    return value;
  } else if constexpr (requires { to_json(value); }) {
    return to_json(value);
  } else if constexpr (requires {
                         value.begin();
                         value.end();
                         typename T::value_type;
                       } &&
                       !std::is_convertible_v<T, std::string_view>) {
    core::Json array = core::Json::array();
    for (const auto& item : value) array.push_back(to_reply(item));
    return array;
  } else {
    return core::Json(value);
  }
}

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

  template <class T>
  void answer(const core::Result<T>& result) {
    if (result.ok())
      reply(true, to_reply(result.value()));
    else
      reply(false, core::Json(result.error()));
  }
  template <class T>
  void answer_value(const T& value) {
    reply(true, to_reply(value));
  }
  void answer_null() { reply(true, core::Json(nullptr)); }
  // A success value already written as JSON text, passed on without a document.
  void answer_text(core::JsonText value);
  void answer_failure(std::string_view text) { reply(false, core::Json(std::string(text))); }

  // For the command that ends the process: no answer is ever sent, and none is owed.
  void leave_unanswered() { replied_ = true; }

 private:
  enum class Presence { required, optional };
  void check_declared(std::string_view key, ArgType type, Presence presence, std::string_view record = {});
  const core::Json* lookup(std::string_view key, Presence presence);
  template <class T>
  std::optional<T> decode(std::string_view key, Presence presence);
  void refuse(std::string_view key, std::string_view reason);
  void reply(bool ok, core::Json value);

  Request request_;
  const CommandSpec* spec_ = nullptr;
  std::size_t next_arg_ = 0;               // the declared argument the next read must be
  std::optional<std::string> undeclared_;  // the first read that differs from the declaration
  std::optional<std::string> refusal_;
  bool replied_ = false;
};

// The longest text, in UTF-16 units, that the text argument (or each item of the list of
// texts) named `key` takes; a longer one is refused with "invalid length".
std::size_t most_text_units(std::string_view key);

// The JSON reader's description of a value that is not of the expected type or range,
// such as "invalid type: string \"yes\", expected a boolean".
std::string mismatch_text(const core::Json& found, std::string_view expected, bool wrong_range = false);

}  // namespace ondra::shell
