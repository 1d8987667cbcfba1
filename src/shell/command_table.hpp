#pragma once
// The one entry point of every page request: matches the command name, decodes its
// arguments and runs its body on the event-loop thread or as a task on the runtime.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "shell/app_handle.hpp"

namespace ondra::shell {

class Call;
struct CommandSpec;

// Answers the page's pending call exactly once.
using ReplyFn = std::function<void(bool ok, core::Json value)>;
// Answers it with a success value already written as text (a large record, written once).
using TextReplyFn = std::function<void(core::JsonText value)>;

struct Request {
  std::string command;
  core::Json args;
  bool bytes_payload = false;  // the page sent raw bytes instead of JSON arguments
  std::string window;          // label of the calling window: "main" or "tray-flyout"
  AppHandlePtr app;            // never null: the desktop shell, the headless host or a test's fake
  ReplyFn reply;
  TextReplyFn reply_text;  // when unset, a text answer is parsed back and goes through `reply`
};

enum class ThreadKind { event_loop, task };

// Runs a row's handler on a call of the request: made from the handler by `command`, so the
// table calls each handler with the typed call it is written for.
using Runner = void (*)(Request request, const CommandSpec& spec);

// The JSON types an argument may take: number is any JSON number taken as a 32-bit float, the
// integer kinds JSON integers in their range, record a JSON object passed on to the body.
enum class ArgType { text, boolean, number, u32, u64, i64, texts, record };

// One argument as the page sends it. An optional one is absent when its key is missing or
// null. The handler decodes exactly these, in this order (checked as it decodes them).
struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
  std::string_view record = {};  // the record's type name, for ArgType::record
};

// A row of the table is also the page's contract for the command: its arguments, and the
// type of its success value in the page's type notation (see core/record_schema.hpp), which
// is the type its handler answers (see `command` in command_call.hpp).
struct CommandSpec {
  std::string_view name;
  ThreadKind thread;
  Runner run;
  std::span<const ArgSpec> args;
  std::string (*reply)();
};

std::span<const CommandSpec> command_specs();

// By exact name: a length test, then whole-name comparisons among names of that length.
const CommandSpec* find_command(std::string_view name);

// True when the name is a command: it has answered (event-loop commands) or started the
// task that will answer. False for an unknown name, which the shell answers with
// `command_not_found_text`.
bool dispatch_command(Request request);

std::string command_not_found_text(std::string_view name);

// The longest request the program reads, in bytes: a longer line of the headless host or
// message of the page's bridge is refused with `request_too_long_text` before it is parsed,
// so no request costs more memory than a small multiple of this. The longest arguments the
// table takes (a few paths of 32,767 units) fit well inside it.
inline constexpr std::size_t kMostRequestBytes = 1024 * 1024;
std::string request_too_long_text();

}  // namespace ondra::shell
