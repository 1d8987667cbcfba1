#include <algorithm>

#include "core/runtime.hpp"
#include "platform/credentials.hpp"
#include "shell/audit_log.hpp"
#include "shell/commands/handlers.hpp"
#include "shell/usage_app_handle.hpp"
#include "usage/provider_settings.hpp"
#include "usage/quota_history.hpp"
#include "usage/store.hpp"

namespace ondra::shell::commands {

namespace {

// The usage store sends its events through the handle the set-up hook stored (dropped
// before that), and audits only in debug mode.
usage::UsageStore& store() {
  // The initializer of a function-local static runs once, and threads arriving meanwhile wait for
  // it, so no caller gets the store before it is configured.
  static const bool configured = [] {
    usage::configure_usage_store(
        [](const usage::SubscriptionUsageReport& report) {
          // The handle is looked up for each event and not captured, so a store configured before
          // the handle was stored begins delivering once it is there.
          if (auto app = usage_app_handle()) (void)app->emit(usage::kUsageUpdatedEvent, report);
        },
        [] { return shell::get_debug_mode(); },
        [](std::string_view operation, std::uint64_t duration_ms, std::string_view outcome, std::string_view message) {
          write_audit_entry(operation, duration_ms, outcome, message);
        });
    return true;
  }();
  (void)configured;
  return *usage::usage_store();
}

platform::CredentialStore& credentials() { return platform::system_credential_store(); }

// Runs a settings body on the blocking pool; a body that did not complete answers `failure`.
template <class F>
void answer_settings(TypedCall<usage::SubscriptionSettings>& call, F body, std::string_view failure) {
  // The bodies capture handler locals by reference, which relies on run_blocking not returning
  // while the body still runs.
  auto result = core::run_blocking(std::move(body));
  if (!result)
    call.answer_failure(failure);
  else
    call.answer(*result);
}

}  // namespace

void get_subscription_usage(TypedCall<usage::SubscriptionUsageReport>& call) {
  const bool force_refresh = call.optional_boolean("forceRefresh").value_or(false);
  if (call.refused()) return;
  const auto started = core::monotonic_now();
  auto& usage_store = store();
  // A load that did not complete becomes the placeholder report with status "error", so the code
  // below always has a report to examine.
  auto report = core::run_blocking([&] {
                  return usage_store.load_usage_report(force_refresh);
                }).value_or(usage::placeholder_usage_report("error"));
  if (shell::get_debug_mode()) {
    // One available provider is enough for "ok": with three providers and one available the entry
    // says "ok", while an empty provider list gives false and so "error".
    const bool any = std::any_of(report.providers.begin(), report.providers.end(),
                                 [](const usage::ProviderUsage& u) { return u.status == usage::kStatusAvailable; });
    write_audit_entry("subscription_usage", core::elapsed_ms(started), any ? "ok" : "error",
                      any ? "Concluído" : "Nenhum provedor expôs cotas");
  }
  call.answer_value(report);
}

void get_subscription_settings(TypedCall<usage::SubscriptionSettings>& call) {
  auto settings = core::run_blocking([] { return usage::build_subscription_settings(credentials()); });
  // If the task did not complete, the settings are built again directly in this call, so the page
  // gets settings and not a failure.
  call.answer_value(settings ? *settings : usage::build_subscription_settings(credentials()));
}

void set_provider_order(TypedCall<usage::SubscriptionSettings>& call) {
  auto order = call.texts("order");
  if (call.refused()) return;
  auto& usage_store = store();
  answer_settings(
      call, [&] { return usage::set_provider_order(usage_store, credentials(), *order); },
      "Falha ao atualizar a ordem dos provedores.");
}

void set_provider_enabled(TypedCall<usage::SubscriptionSettings>& call) {
  auto provider_id = call.text("providerId");
  auto enabled = call.boolean("enabled");
  if (call.refused()) return;
  auto& usage_store = store();
  answer_settings(
      call, [&] { return usage::set_provider_enabled(usage_store, credentials(), *provider_id, *enabled); },
      "Falha ao atualizar o provedor.");
}

namespace {

// The refusal check comes before store(), so a call without a usable key touches neither the store
// nor the credentials.
void set_key(TypedCall<usage::SubscriptionSettings>& call, usage::ApiKeyProvider provider) {
  auto api_key = call.text("apiKey");
  if (call.refused()) return;
  auto& usage_store = store();
  answer_settings(
      call, [&] { return usage::set_api_key(usage_store, credentials(), provider, *api_key); },
      "Falha ao guardar a chave com segurança.");
}

// Reads no arguments from the call, so there is nothing to refuse before the work starts.
void clear_key(TypedCall<usage::SubscriptionSettings>& call, usage::ApiKeyProvider provider) {
  auto& usage_store = store();
  answer_settings(
      call, [&] { return usage::clear_api_key(usage_store, credentials(), provider); },
      "Falha ao remover a chave com segurança.");
}

}  // namespace

void set_openrouter_api_key(TypedCall<usage::SubscriptionSettings>& call) {
  set_key(call, usage::ApiKeyProvider::openrouter);
}
void clear_openrouter_api_key(TypedCall<usage::SubscriptionSettings>& call) {
  clear_key(call, usage::ApiKeyProvider::openrouter);
}
void set_opencode_go_api_key(TypedCall<usage::SubscriptionSettings>& call) {
  set_key(call, usage::ApiKeyProvider::opencode_go);
}
void clear_opencode_go_api_key(TypedCall<usage::SubscriptionSettings>& call) {
  clear_key(call, usage::ApiKeyProvider::opencode_go);
}

void get_quota_history(TypedCall<usage::QuotaHistoryResponse>& call) {
  usage::QuotaHistoryQuery query;
  // All four filters are optional and stay empty when absent. A call that sends only days = 7
  // leaves provider, window and start time unset for query_quota_history to interpret.
  query.provider_id = call.optional_text("providerId");
  query.window_id = call.optional_text("windowId");
  query.days = call.optional_u32("days");
  query.since_unix_ms = call.optional_i64("sinceUnixMs");
  if (call.refused()) return;
  auto response = core::run_blocking([&] { return usage::query_quota_history(query); });
  // A query that did not complete answers a default-built response, so the page cannot tell it
  // from a query that returned the same value.
  call.answer_value(response.value_or(usage::QuotaHistoryResponse{}));
}

}  // namespace ondra::shell::commands
