#include "shell/audit_log.hpp"
#include "shell/commands/handlers.hpp"

namespace ondra::shell::commands {

void exit_app(Call& call) {
  call.answer_null();
  if (call.app()) call.app()->exit_app(0);
}

void frontend_ready(Call& call) { call.not_yet_available(); }

void get_current_window_label(Call& call) { call.answer_value(call.window()); }

void is_current_window_foreground(Call& call) { call.not_yet_available(); }
void minimize_to_tray(Call& call) { call.not_yet_available(); }
void minimize_to_tray_and_remember(Call& call) { call.not_yet_available(); }
void show_main_window(Call& call) { call.not_yet_available(); }
void hide_tray_flyout(Call& call) { call.not_yet_available(); }
void get_minimize_on_close(Call& call) { call.not_yet_available(); }
void toggle_tray_flyout(Call& call) { call.not_yet_available(); }

void set_tray_icon_theme(Call& call) {
  [[maybe_unused]] auto theme = call.text("theme");
  if (call.refused()) return;
  call.not_yet_available();
}

void get_debug_log(Call& call) { call.answer_value(audit_log_snapshot()); }

void get_debug_mode(Call& call) { call.answer_value(shell::get_debug_mode()); }

void set_debug_mode(Call& call) {
  auto enabled = call.boolean("enabled");
  if (call.refused()) return;
  call.answer(shell::set_debug_mode(*enabled));
}

void clear_debug_log(Call& call) {
  if (auto cleared = clear_audit_log(); !cleared) return call.answer_failure(cleared.error());
  call.answer_null();
}

void get_debug_audit_info(Call& call) { call.answer_value(audit_status()); }

void record_client_error(Call& call) {
  auto message = call.text("message");
  auto component_stack = call.text("componentStack");
  if (call.refused()) return;
  record_interface_error(*message, *component_stack);
  call.answer_null();
}

}  // namespace ondra::shell::commands
