/*
 * Answers page calls about the windows, the tray, the debug mode and the audit log. Handlers that
 * take arguments read them from the call first, leave if the call was refused, and only then use
 * the values. Window and tray actions hand their status to answer_status, which turns it into
 * either a null answer or the status's error.
 */
#include "shell/audit_log.hpp"
#include "shell/commands/handlers.hpp"
#include "shell/launch_arguments.hpp"
#include "shell/tray.hpp"
#include "shell/tray_preferences.hpp"
#include "shell/window_rules.hpp"

namespace ondra::shell::commands {

namespace {

// Needs a call that carries an application handle, because the pointer is dereferenced without a
// test.
AppHandle& application(Call& call) { return *call.app(); }

void answer_status(TypedCall<std::nullptr_t>& call, const core::Status& status) {
  if (status) return call.answer_null();
  call.answer_failure(status.error());
}

}  // namespace

void exit_app(TypedCall<NoReply>& call) {
  // The process ends here; the page's call stays unanswered.
  call.leave_unanswered();
  // Comes after the call is released from answering, as nothing placed below this line can be
  // counted on to run.
  exit_application(application(call));
}

void frontend_ready(TypedCall<std::nullptr_t>& call) {
  answer_status(call, on_frontend_ready(application(call), launch_arguments()));
}

void get_current_window_label(TypedCall<std::string>& call) { call.answer_value(call.window()); }

void is_current_window_foreground(TypedCall<bool>& call) {
  call.answer_value(window_is_foreground(application(call), call.window()));
}

void minimize_to_tray(TypedCall<std::nullptr_t>& call) {
  answer_status(call, minimize_main_to_tray(application(call), call.window()));
}

void minimize_to_tray_and_remember(TypedCall<std::nullptr_t>& call) {
  answer_status(call, minimize_and_remember(application(call), call.window()));
}

void show_main_window(TypedCall<std::nullptr_t>& call) { answer_status(call, reveal_main_window(application(call))); }

void hide_tray_flyout(TypedCall<std::nullptr_t>& call) { answer_status(call, hide_flyout_window(application(call))); }

void get_minimize_on_close(TypedCall<bool>& call) { call.answer_value(load_minimize_on_close()); }

void toggle_tray_flyout(TypedCall<std::nullptr_t>& call) {
  answer_status(call, toggle_flyout_window(application(call)));
}

void set_tray_icon_theme(TypedCall<std::nullptr_t>& call) {
  auto theme = call.text("theme");
  // Must stay ahead of *theme, which may hold nothing when the call was refused.
  if (call.refused()) return;
  answer_status(call, apply_tray_icon_theme(application(call), *theme));
}

void get_debug_log(TypedCall<std::vector<AuditEntry>>& call) { call.answer_value(audit_log_snapshot()); }

// The shell:: prefix is needed: inside this namespace the plain name finds this handler, which
// hides the function that reads the mode.
void get_debug_mode(TypedCall<bool>& call) { call.answer_value(shell::get_debug_mode()); }

void set_debug_mode(TypedCall<bool>& call) {
  auto enabled = call.boolean("enabled");
  if (call.refused()) return;
  call.answer(shell::set_debug_mode(*enabled));
}

void clear_debug_log(TypedCall<std::nullptr_t>& call) {
  // The status is true on success, so only a failed clearing takes this early return.
  if (auto cleared = clear_audit_log(); !cleared) return call.answer_failure(cleared.error());
  call.answer_null();
}

void get_debug_audit_info(TypedCall<AuditStatus>& call) { call.answer_value(audit_status()); }

void record_client_error(TypedCall<std::nullptr_t>& call) {
  auto message = call.text("message");
  auto component_stack = call.text("componentStack");
  // Both texts are read before this check, so an error is recorded only when the message and the
  // component stack both arrived.
  if (call.refused()) return;
  record_interface_error(*message, *component_stack);
  call.answer_null();
}

}  // namespace ondra::shell::commands
