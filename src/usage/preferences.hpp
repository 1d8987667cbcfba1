#pragma once
// The user's provider preferences: which providers are switched off and the display order,
// kept in "subscription-preferences.json" of the data folder. Nothing is cached in memory,
// so a hand edit takes effect at the next read.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace ondra::usage {

struct SubscriptionPreferences {
  std::vector<std::string> disabled_providers;
  std::vector<std::string> provider_order;

  bool operator==(const SubscriptionPreferences&) const = default;
};

std::filesystem::path subscription_preferences_path();

// Empty preferences for a missing, unreadable or invalid file; never fails.
SubscriptionPreferences load_subscription_preferences();

// Written whole (temporary sibling, then rename), so a reader never sees half a file.
core::Status save_subscription_preferences(const SubscriptionPreferences& preferences);

// Known ids only, each at its first occurrence.
std::vector<std::string> clean_provider_order(const std::vector<std::string>& order);
// Known ids only; repeats kept.
std::vector<std::string> clean_disabled_providers(const std::vector<std::string>& disabled);

std::vector<std::string> load_provider_order();
std::vector<std::string> load_disabled_providers();

// The strict reading of the file's text (exposed for tests).
SubscriptionPreferences parse_subscription_preferences(std::string_view text);
std::string subscription_preferences_text(const SubscriptionPreferences& preferences);

}  // namespace ondra::usage
