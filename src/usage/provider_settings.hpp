#pragma once
// The provider settings behind the quota page: order, switches and the two API keys. Every
// change answers the settings as they are afterwards; keys appear only masked.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "platform/credentials.hpp"
#include "usage/api_keys.hpp"
#include "usage/store.hpp"

namespace ondra::usage {

inline constexpr std::string_view kUnknownProvider = "Provedor de IA desconhecido.";

struct SubscriptionSettings {
  bool openrouter_configured = false;
  std::optional<std::string> openrouter_masked;
  bool opencode_go_configured = false;
  std::optional<std::string> opencode_go_masked;
  std::vector<std::string> disabled_providers;
  std::vector<std::string> provider_order;
};

constexpr auto record_table(const SubscriptionSettings*) {
  using R = SubscriptionSettings;
  return core::record<R>("SubscriptionSettings", core::field("openrouterConfigured", &R::openrouter_configured),
                         core::field("openrouterMasked", &R::openrouter_masked),
                         core::field("opencodeGoConfigured", &R::opencode_go_configured),
                         core::field("opencodeGoMasked", &R::opencode_go_masked),
                         core::field("disabledProviders", &R::disabled_providers),
                         core::field("providerOrder", &R::provider_order));
}
using core::to_json;

SubscriptionSettings build_subscription_settings(platform::CredentialStore& credentials);

// The commands' bodies. They run one at a time, so two of them cannot interleave their
// read-change-write of the preference file and lose each other's change.
core::Result<SubscriptionSettings> set_provider_order(UsageStore& store, platform::CredentialStore& credentials,
                                                      const std::vector<std::string>& order);
core::Result<SubscriptionSettings> set_provider_enabled(UsageStore& store, platform::CredentialStore& credentials,
                                                        std::string_view provider_id, bool enabled);
core::Result<SubscriptionSettings> set_api_key(UsageStore& store, platform::CredentialStore& credentials,
                                               ApiKeyProvider provider, std::string_view typed);
core::Result<SubscriptionSettings> clear_api_key(UsageStore& store, platform::CredentialStore& credentials,
                                                 ApiKeyProvider provider);

}  // namespace ondra::usage
