#include "shell/commands/handlers.hpp"

namespace ondra::shell::commands {

void get_subscription_usage(Call& call) {
  [[maybe_unused]] auto force_refresh = call.optional_boolean("forceRefresh").value_or(false);
  if (call.refused()) return;
  call.not_yet_available();
}

void get_subscription_settings(Call& call) { call.not_yet_available(); }

void set_provider_order(Call& call) {
  [[maybe_unused]] auto order = call.texts("order");
  if (call.refused()) return;
  call.not_yet_available();
}

void set_provider_enabled(Call& call) {
  [[maybe_unused]] auto provider_id = call.text("providerId");
  [[maybe_unused]] auto enabled = call.boolean("enabled");
  if (call.refused()) return;
  call.not_yet_available();
}

void set_openrouter_api_key(Call& call) {
  [[maybe_unused]] auto api_key = call.text("apiKey");
  if (call.refused()) return;
  call.not_yet_available();
}

void clear_openrouter_api_key(Call& call) { call.not_yet_available(); }

void set_opencode_go_api_key(Call& call) {
  [[maybe_unused]] auto api_key = call.text("apiKey");
  if (call.refused()) return;
  call.not_yet_available();
}

void clear_opencode_go_api_key(Call& call) { call.not_yet_available(); }

void get_quota_history(Call& call) {
  [[maybe_unused]] auto provider_id = call.optional_text("providerId");
  [[maybe_unused]] auto window_id = call.optional_text("windowId");
  [[maybe_unused]] auto days = call.optional_u32("days");
  [[maybe_unused]] auto since_unix_ms = call.optional_i64("sinceUnixMs");
  if (call.refused()) return;
  call.not_yet_available();
}

}  // namespace ondra::shell::commands
