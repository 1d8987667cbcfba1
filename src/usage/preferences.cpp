/*
 * Reads and writes the provider preferences as a JSON object with two string lists. Loading goes
 * from file to text to `parse_subscription_preferences`, and a failure on the way gives empty
 * preferences. Ids are checked against the known providers only by the cleaning functions, which
 * the two list loaders apply after reading; the plain load and save pass ids through as they are.
 */
#include "usage/preferences.hpp"

#include <algorithm>

#include "core/files.hpp"
#include "core/json.hpp"
#include "usage/records.hpp"

namespace ondra::usage {

namespace {

using core::Json;

bool known_id(std::string_view id) { return find_provider(id) != nullptr; }

// A present key must be an array of strings; false for any other type.
bool read_list(const Json& object, const char* key, std::vector<std::string>& out) {
  // An absent key is fine and leaves `out` empty. On a wrong item, `out` may already hold the ones
  // before it, so the caller must discard it when this returns false.
  const auto found = object.find(key);
  if (found == object.end()) return true;
  if (!found->is_array()) return false;
  for (const auto& item : *found) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

}  // namespace

std::filesystem::path subscription_preferences_path() { return core::app_data_dir() / "subscription-preferences.json"; }

SubscriptionPreferences parse_subscription_preferences(std::string_view text) {
  auto document = core::parse_json_strict(text);
  if (!document || !document->is_object()) return {};
  SubscriptionPreferences preferences;
  // One malformed list discards both: a valid "disabledProviders" beside "providerOrder": 5 still
  // gives empty preferences.
  if (!read_list(*document, "disabledProviders", preferences.disabled_providers) ||
      !read_list(*document, "providerOrder", preferences.provider_order))
    return {};
  return preferences;
}

std::string subscription_preferences_text(const SubscriptionPreferences& preferences) {
  // Built from nothing, so other keys a user added to the file are lost at the next save.
  Json object = Json::object();
  object["disabledProviders"] = preferences.disabled_providers;
  object["providerOrder"] = preferences.provider_order;
  return core::dump_pretty(object);
}

SubscriptionPreferences load_subscription_preferences() {
  auto text = core::read_data_file(subscription_preferences_path());
  if (!text) return {};
  return parse_subscription_preferences(*text);
}

core::Status save_subscription_preferences(const SubscriptionPreferences& preferences) {
  const auto path = subscription_preferences_path();
  // The folder has to exist before the file can be written into it.
  if (auto created = core::create_folders(path.parent_path()); !created) return created;
  return core::write_file_atomic(path, subscription_preferences_text(preferences));
}

std::vector<std::string> clean_provider_order(const std::vector<std::string>& order) {
  std::vector<std::string> cleaned;
  // The first occurrence fixes the place: for known a and b, the order b, x, b, a becomes b, a.
  for (const auto& id : order)
    if (known_id(id) && std::find(cleaned.begin(), cleaned.end(), id) == cleaned.end()) cleaned.push_back(id);
  return cleaned;
}

std::vector<std::string> clean_disabled_providers(const std::vector<std::string>& disabled) {
  std::vector<std::string> cleaned;
  for (const auto& id : disabled)
    if (known_id(id)) cleaned.push_back(id);
  return cleaned;
}

std::vector<std::string> load_provider_order() {
  return clean_provider_order(load_subscription_preferences().provider_order);
}

std::vector<std::string> load_disabled_providers() {
  return clean_disabled_providers(load_subscription_preferences().disabled_providers);
}

}  // namespace ondra::usage
