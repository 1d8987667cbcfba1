// The pages' way in: `postMessage({kind, ...})` on the "ondra" script message handler,
// answered with the JSON text of {ok, value}. Replies may come from any thread; they are
// delivered on the main thread.
//
// Replies and events reach the page as JSON text, which the page parses: a value handed
// over as a JavaScript object crosses into the web process without its keys' order, and the
// page writes answers out again (the Debug page's reports) in the order the back end gave.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "core/json.hpp"
#include "shell/command_table.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window_slot.hpp"
#include "shell/opener.hpp"
#include "shell/window_rules.hpp"

namespace ondra::shell::gtk {

using core::Json;

namespace {

// Used both for the signal's detail and for the registration in attach_bridge; the two must match
// or no message arrives.
constexpr const char* kHandlerName = "ondra";

// One page call waiting for its answer; answers at most once.
class PendingReply {
 public:
  // WebKit only lends both objects to the signal handler, and the answer may come after it has
  // returned, so each gets a reference of its own.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  // The last holder may be a worker thread; WebKit objects are released on the main thread.
  ~PendingReply() {
    // The raw pointers are copied into the task instead of this, because the object is gone by the
    // time the task runs.
    on_main_thread([reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  // A copy would release the same two references a second time.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(bool ok, const Json& value) { answer_text(core::dump_compact(Json{{"ok", ok}, {"value", value}})); }
  // The value is already JSON, so it is spliced in without being parsed: [1,2] becomes
  // {"ok":true,"value":[1,2]}. It must be one complete JSON value. Failures go through answer().
  void answer_value_text(const core::JsonText& value) {
    answer_text("{\"ok\":true,\"value\":" + std::string(value.view()) + "}");
  }

 private:
  void answer_text(const std::string& text) {
    // g_bytes_new copies the text and carries its length, so the caller's string may end at once.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* result = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_, result);
    g_object_unref(result);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Each copy of the returned function shares the pending reply, which therefore lives until the
// last copy and the last queued task are gone.
ReplyFn reply_on_main_thread(std::shared_ptr<PendingReply> pending) {
  return [pending](bool ok, Json value) {
    on_main_thread([pending, ok, value = std::move(value)] { pending->answer(ok, value); });
  };
}

// There is no ok flag here: an answer given as text is a success.
TextReplyFn text_reply_on_main_thread(std::shared_ptr<PendingReply> pending) {
  return [pending](core::JsonText value) {
    on_main_thread([pending, value = std::move(value)] { pending->answer_value_text(value); });
  };
}

// Expects message to be an object, which on_message has checked. Both reply functions lead to the
// same pending reply, so a command uses one of them, once.
void handle_command(WindowSlot& slot, const Json& message, const ReplyFn& reply, const TextReplyFn& reply_text) {
  const Json name = message.value("cmd", Json(nullptr));
  if (!name.is_string()) return reply(false, Json("bridge message without a command name"));
  Request request;
  request.command = name.get<std::string>();
  request.args = message.value("args", Json(nullptr));
  // The label comes from the slot that received the message, not from the message itself, so a
  // page cannot speak for another window.
  request.window = slot.config.label;
  request.app = slot.shell->shared_from_this();
  request.reply = reply;
  request.reply_text = reply_text;
  if (tracing()) trace("command " + request.command + " from " + request.window);
  // The request has been moved away by now, so the error text takes the command from name.
  if (!dispatch_command(std::move(request))) reply(false, Json(command_not_found_text(name.get<std::string>())));
}

void handle_open(WindowSlot& slot, const Json& message, const ReplyFn& reply) {
  const Json url = message.value("url", Json(nullptr));
  if (!url.is_string()) return reply(false, Json("bridge message without an address"));
  auto opened = open_url(slot.shell->config().opener_scope, url.get<std::string>());
  // Success answers ok with a null value; failure answers with the opener's error text as the
  // value.
  reply(opened.ok(), opened ? Json(nullptr) : Json(opened.error()));
}

// Every path returns TRUE, which tells WebKit the message is handled, even when a command will
// answer later.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  const ReplyFn answer = reply_on_main_thread(pending);
  // Only the program's own pages may talk to the back end.
  if (!shows_own_page(slot.view)) {
    answer(false, Json("request refused: not from the program's own page"));
    return TRUE;
  }
  // The result may be null when the value has no JSON form, such as undefined; it then counts as
  // empty text and is refused below as not an object.
  char* text = jsc_value_to_json(message, 0);
  const std::size_t size = text ? std::strlen(text) : 0;
  // Measured in bytes and before parsing, so an oversized message costs no parse. A message of
  // exactly kMostRequestBytes still passes.
  if (size > kMostRequestBytes) {
    g_free(text);
    answer(false, Json(request_too_long_text()));
    return TRUE;
  }
  auto parsed = core::parse_json(text ? text : "");
  g_free(text);
  if (!parsed || !parsed->is_object()) {
    answer(false, Json("bridge message is not an object"));
    return TRUE;
  }
  // A missing or non-string kind becomes an empty string and ends in the unknown-kind answer.
  const Json kind_value = parsed->value("kind", Json(nullptr));
  const std::string kind = kind_value.is_string() ? kind_value.get<std::string>() : std::string();
  if (kind == "command")
    handle_command(slot, *parsed, answer, text_reply_on_main_thread(pending));
  else if (kind == "open")
    handle_open(slot, *parsed, answer);
  else
    answer(false, Json("unknown bridge message kind"));
  return TRUE;
}

// Takes ownership of all three arguments and frees them whether or not tracing is on.
void report_script_result(std::string* what, JSCValue* value, GError* error) {
  if (tracing()) {
    std::string line = *what;
    if (error) {
      line += " failed: " + std::string(error->message);
    } else if (value && jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      line += " " + std::string(text);
      g_free(text);
    } else {
      line += " done";
    }
    trace(line);
  }
  if (error) g_error_free(error);
  if (value) g_object_unref(value);
  delete what;
}

void on_script_finished(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  report_script_result(static_cast<std::string*>(data), value, error);
}

}  // namespace

void attach_bridge(WindowSlot& slot, WebKitUserContentManager* content) {
  // Connected before the handler is registered, so that no message can arrive with nobody
  // listening.
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &slot);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
}

// Does nothing when the view shows another page. The label string allocated here is freed by
// report_script_result once the script has finished.
void run_in_page(WindowSlot& slot, const std::string& script, std::string_view what) {
  if (!shows_own_page(slot.view)) return;
  webkit_web_view_evaluate_javascript(slot.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, &on_script_finished,
                                      new std::string(std::string(what) + " " + slot.config.label));
}

// The payload is dumped twice: first to JSON text, then as a string literal holding that text.
// Name "x" with payload {"a":1} gives window.__ondraEventText("x", "{\"a\":1}").
std::string event_call(std::string_view name, const Json& payload) {
  return "window.__ondraEventText(" + core::dump_compact(Json(name)) + ", " +
         core::dump_compact(Json(core::dump_compact(payload))) + ")";
}

bool GtkShell::emit_event(std::string_view name, const Json& payload) {
  const bool any_listening =
      std::any_of(slots().begin(), slots().end(), [](const auto& slot) { return slot->page_listening.load(); });
  // False means no page was listening, and the payload is not even written out. True means only
  // that the event was queued, since the listening window may be one that does not read it.
  if (!any_listening) return false;
  // The && skips the call quietly on a page that has not defined the function yet.
  const std::string script = "window.__ondraEventText && " + event_call(name, payload);
  const std::string what = "event " + std::string(name);
  auto self = shared_from_this();
  // The name is copied because the view may point at text that is gone when the task runs; self
  // keeps the shell and its slots alive until then.
  on_main_thread([self, script, what, event = std::string(name)] {
    for (const auto& slot : self->slots())
      if (window_reads_event(slot->config.label, event)) run_in_page(*slot, script, what);
  });
  return true;
}

}  // namespace ondra::shell::gtk
