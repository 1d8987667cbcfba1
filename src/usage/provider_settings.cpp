/*
 * Reads and changes the provider order, the enabled switches and the API keys. Each setter holds
 * one mutex while it writes to the preferences or the credential store, stops with the error if
 * that write fails, then brings the usage store into line and answers with freshly built settings.
 * Order and switch changes also edit the stored report, so they show without waiting for a new
 * probe run; key changes only invalidate it.
 */
#include "usage/provider_settings.hpp"

#include <algorithm>
#include <mutex>

#include "usage/preferences.hpp"

namespace ondra::usage {

namespace {

std::mutex settings_mutex;

// Re-stores the changed report and sends it to both windows, outside the store's lock.
void publish_changed(UsageStore& store, const std::function<void(SubscriptionUsageReport&)>& change) {
  // An empty result means there is no changed report to pass on, so nothing is saved or sent.
  auto copy = store.change_stored_report(change);
  if (!copy) return;
  (void)save_subscription_cache(*copy);
  store.emit_usage_updated(*copy);
}

}  // namespace

// Takes no lock, because the setters call it while they already hold the non-recursive settings
// mutex. A key that does not load leaves its provider as not configured.
SubscriptionSettings build_subscription_settings(platform::CredentialStore& credentials) {
  SubscriptionSettings settings;
  if (auto key = load_api_key(credentials, ApiKeyProvider::openrouter)) {
    settings.openrouter_configured = true;
    settings.openrouter_masked = masked_api_key(*key);
  }
  if (auto key = load_api_key(credentials, ApiKeyProvider::opencode_go)) {
    settings.opencode_go_configured = true;
    settings.opencode_go_masked = masked_api_key(*key);
  }
  settings.disabled_providers = clean_disabled_providers(load_subscription_preferences().disabled_providers);
  settings.provider_order = load_provider_order();
  return settings;
}

core::Result<SubscriptionSettings> set_provider_order(UsageStore& store, platform::CredentialStore& credentials,
                                                      const std::vector<std::string>& order) {
  std::lock_guard lock(settings_mutex);
  auto preferences = load_subscription_preferences();
  preferences.provider_order = clean_provider_order(order);
  // Saving comes before any change to the report, so a failed save leaves the shown order as it
  // was.
  if (auto saved = save_subscription_preferences(preferences); !saved) return core::fail(saved.error());
  // Read back after the save, so the report is sorted by the same order that the returned settings
  // carry.
  const auto stored_order = load_provider_order();
  // Asked before the stored report is re-sorted: a run that has ended by now has stored its
  // result, which is re-sorted below; one still running is asked to run again.
  store.rerun_if_running();
  publish_changed(store, [&](SubscriptionUsageReport& report) { sort_providers(report.providers, stored_order); });
  return build_subscription_settings(credentials);
}

core::Result<SubscriptionSettings> set_provider_enabled(UsageStore& store, platform::CredentialStore& credentials,
                                                        std::string_view provider_id, bool enabled) {
  // An unknown id is refused before the preferences are touched.
  if (!find_provider(provider_id)) return core::fail(std::string(kUnknownProvider));
  std::lock_guard lock(settings_mutex);
  auto preferences = load_subscription_preferences();
  auto& disabled = preferences.disabled_providers;
  // The id is removed in both directions and added back only when disabling, so repeating a call
  // is harmless. Ids outside the provider table are dropped along the way: disabling "codex" in a
  // list of "codex" and an unknown id leaves just "codex".
  std::erase_if(disabled, [&](const std::string& id) { return id == provider_id || !find_provider(id); });
  if (!enabled) {
    disabled.emplace_back(provider_id);
    disabled.erase(std::unique(disabled.begin(), disabled.end()), disabled.end());
  }
  if (auto saved = save_subscription_preferences(preferences); !saved) return core::fail(saved.error());
  const auto order = load_provider_order();
  auto copy = store.change_stored_report([&](SubscriptionUsageReport& report) {
    auto found = std::find_if(report.providers.begin(), report.providers.end(),
                              [&](const ProviderUsage& usage) { return usage.id == provider_id; });
    if (found == report.providers.end()) return;
    // The flag is set before sorting, because sorting moves entries and the iterator may then
    // point at another provider.
    found->disabled = !enabled;
    sort_providers(report.providers, order);
  });
  // A report without an entry for this provider was not changed by the callback, so it is neither
  // saved nor sent.
  if (copy && std::any_of(copy->providers.begin(), copy->providers.end(),
                          [&](const ProviderUsage& usage) { return usage.id == provider_id; })) {
    (void)save_subscription_cache(*copy);
    store.emit_usage_updated(*copy);
  }
  // Needed even when no report was edited, as a newly enabled provider may have no entry to switch
  // on.
  store.invalidate_usage_report();
  return build_subscription_settings(credentials);
}

core::Result<SubscriptionSettings> set_api_key(UsageStore& store, platform::CredentialStore& credentials,
                                               ApiKeyProvider provider, std::string_view typed) {
  std::lock_guard lock(settings_mutex);
  // A key that could not be stored returns here, before the current report is invalidated.
  if (auto stored = store_api_key(credentials, provider, typed); !stored) return core::fail(stored.error());
  store.invalidate_usage_report();
  return build_subscription_settings(credentials);
}

core::Result<SubscriptionSettings> clear_api_key(UsageStore& store, platform::CredentialStore& credentials,
                                                 ApiKeyProvider provider) {
  std::lock_guard lock(settings_mutex);
  // As with storing, the report is invalidated only once the removal has succeeded.
  if (auto removed = delete_api_key(credentials, provider); !removed) return core::fail(removed.error());
  store.invalidate_usage_report();
  return build_subscription_settings(credentials);
}

}  // namespace ondra::usage
