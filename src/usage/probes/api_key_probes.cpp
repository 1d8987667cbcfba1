/*
 * Reads two services that are queried with a stored API key and turns each answer into a usage
 * entry. A constant record describes what differs between them, and one shared function loads the
 * key, sends the GET request, checks the status and unwraps the JSON. The two readers then pick
 * out their own numbers: a credit balance for one, time windows for the other. Failures at any
 * step become an entry with a reason, so callers get a displayable entry in each case. No state is
 * kept between calls.
 */
#include "usage/probes/api_key_probes.hpp"

#include <cmath>

#include "core/text.hpp"
#include "usage/api_keys.hpp"
#include "usage/probe_toolkit.hpp"

namespace ondra::usage {

using core::Json;

namespace {

constexpr std::string_view kEnvironment = "HTTP oficial · chave no Credential Manager";

// The fields are views, so a record must be built from text that lives as long as the program, as
// the literals below do. `id` has to exist in the provider table.
struct KeyProvider {
  std::string_view id;
  std::string_view key_user;
  std::string_view path;
  // The member that may enclose the data, as in {"data": {...}}; an answer without it is used
  // whole.
  std::string_view wrapper_key;
  std::string_view source;
  std::string_view key_missing;
  std::string_view key_refused;
  std::string_view no_data;
};

constexpr KeyProvider kOpenRouter{
    "openrouter",
    kOpenRouterKeyUser,
    "/api/v1/credits",
    "data",
    "OpenRouter API · /api/v1/credits",
    "Chave não configurada. Informe uma chave nas configurações de Cotas de IA para consultar o saldo em dólares.",
    "A chave OpenRouter foi recusada.",
    "A resposta não expôs o saldo em dólares.",
};

constexpr KeyProvider kOpenCodeGo{
    "opencode-go",
    kOpenCodeGoKeyUser,
    "/zen/go/v1/usage",
    "usage",
    "OpenCode Go API · /zen/go/v1/usage",
    "Chave não configurada. Informe uma chave nas configurações de Cotas de IA para consultar a cota do OpenCode "
    "Go.",
    "A chave OpenCode Go foi recusada.",
    "A resposta não expôs uma cota confirmada.",
};

ProviderUsage unavailable(const KeyProvider& provider, std::string_view reason) {
  const ProviderRow& row = *find_provider(provider.id);
  return blank_provider_usage(row.id, row.provider, row.subtitle, provider.source, reason);
}

// Starts from the failure entry and clears its reason. The caller still has to add the credits or
// the windows.
ProviderUsage available(const KeyProvider& provider, const ProbeContext& context) {
  ProviderUsage usage = unavailable(provider, "");
  usage.status = kStatusAvailable;
  usage.unavailable_reason.reset();
  usage.environment = std::string(kEnvironment);
  usage.sampled_at_unix_ms = context.now_unix_ms();
  return usage;
}

// Accepts 12.5 as well as "12.5". A missing member, other types and the texts "nan" and "inf" give
// nothing, so the arithmetic on the results stays meaningful.
std::optional<double> finite_number(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  auto number = json_loose_number(*it);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

// The data object of the answer, or the failure entry. An error status other than a refused
// key is reported with its number: an error body must never be shown as a reading.
struct DataOrFailure {
  // Exactly one of the two is set, so callers must test `failure` before they dereference `data`.
  std::optional<Json> data;
  std::optional<ProviderUsage> failure;
};

// What the store answered instead of a key, in the user's words: only a store that answered
// "no such entry" means that no key is configured.
std::string_view key_problem_reason(const KeyProvider& provider, platform::SecretProblem problem) {
  switch (problem) {
    case platform::SecretProblem::no_store:
      return kCredentialUnavailable;
    case platform::SecretProblem::no_session:
      return kCredentialStoreWithoutSession;
    case platform::SecretProblem::locked:
      return kCredentialStoreLocked;
    case platform::SecretProblem::failed:
      return kCredentialStoreFailed;
    // `none` explains nothing when there is no key, so it gets the same text as a missing entry.
    case platform::SecretProblem::none:
    case platform::SecretProblem::missing:
      break;
  }
  return provider.key_missing;
}

// The key is loaded and checked before a client is requested, so a provider without a usable key
// causes no network traffic.
DataOrFailure fetch_data(const KeyProvider& provider, const ProbeContext& context, const std::string& base_url,
                         std::vector<platform::HttpHeader> extra_headers) {
  auto key = load_api_key(context, provider.key_user);
  if (!key.key) return {std::nullopt, unavailable(provider, key_problem_reason(provider, key.problem))};
  // A stored text that is no key (written by another tool) is never sent.
  if (key.key->size() > kLongestApiKeyBytes || has_control_character(*key.key))
    return {std::nullopt, unavailable(provider, kStoredKeyInvalid)};
  auto client = context.http_client();
  if (!client) return {std::nullopt, unavailable(provider, kHttpClientUnavailable)};
  platform::HttpRequest request{"GET",
                                base_url + std::string(provider.path),
                                {{"Authorization", "Bearer " + *key.key}, {"Accept", "application/json"}},
                                ""};
  for (auto& header : extra_headers) request.headers.push_back(std::move(header));
  auto sent = send_request(**client, request);
  if (!sent.answer) return {std::nullopt, unavailable(provider, sent.failure_reason)};
  auto& answer = sent.answer;
  // Tested before the general range check below; otherwise a refused key would show only as a
  // status number.
  if (answer->status == 401 || answer->status == 403)
    return {std::nullopt, unavailable(provider, provider.key_refused)};
  if (answer->status < 200 || answer->status > 299)
    return {std::nullopt, unavailable(provider, refused_status_reason(answer->status))};
  auto document = read_json_document(answer->body);
  if (!document) return {std::nullopt, unavailable(provider, kInvalidOfficialAnswer)};
  // The unwrapped value may be of any JSON type, so callers check for an object themselves.
  if (document->is_object() && document->contains(provider.wrapper_key))
    return {(*document)[std::string(provider.wrapper_key)], std::nullopt};
  return {std::move(*document), std::nullopt};
}

struct GoWindow {
  const char* key;
  const char* label;
  std::uint64_t minutes;
};
// Minutes per window: 5 × 60 = 300, 7 × 1440 = 10080, and a month counted as 30 × 1440 = 43200.
constexpr GoWindow kGoWindows[] = {
    {"rolling", "Janela atual (5h)", 300}, {"weekly", "Semanal", 10080}, {"monthly", "Mensal", 43200}};

// The service reports the used share: a percent of 30 gives 30 used and 70 remaining. A missing
// row or an unusable percent skips this window alone.
std::optional<QuotaWindow> go_window(const Json& data, const GoWindow& row, std::size_t index, std::int64_t now_ms) {
  auto it = data.find(row.key);
  if (it == data.end() || !it->is_object()) return std::nullopt;
  auto percent = finite_number(*it, "percent");
  if (!percent) return std::nullopt;
  QuotaWindow window;
  // `index` is the row's place in the table, so "weekly-1" keeps its id even when the "rolling"
  // window is absent.
  window.id = std::string(row.key) + "-" + std::to_string(index);
  window.label = row.label;
  window.window_minutes = row.minutes;
  auto reset_it = it->find("resetsAt");
  window.resets_at_unix_seconds = parse_reset_time(reset_it == it->end() ? nullptr : &*reset_it, now_ms);
  // After the reset, the reported share belongs to the finished cycle, so the window is shown as
  // unused.
  if (window.resets_at_unix_seconds && reset_has_passed(*window.resets_at_unix_seconds, now_ms)) {
    window.used_percent = 0.0;
    window.remaining_percent = 100.0;
    window.reset_description = std::string(kCycleRenewed);
  } else {
    window.used_percent = clamp_percent(*percent);
    window.remaining_percent = clamp_percent(100.0 - *window.used_percent);
  }
  return window;
}

}  // namespace

// Answers either a trimmed key with no problem, or no key with the cause. An entry of blanks only
// counts as missing, which leads the user to the "not configured" text.
StoredKey load_api_key(const ProbeContext& context, std::string_view user) {
  if (!context.credentials) return {std::nullopt, platform::SecretProblem::no_store};
  auto lookup = context.credentials->lookup_secret(kApiKeyService, user);
  if (!lookup.secret) return {std::nullopt, lookup.problem};
  const auto trimmed = core::trim(*lookup.secret);
  if (trimmed.empty()) return {std::nullopt, platform::SecretProblem::missing};
  // Copies the text, since `trimmed` is a view into the lookup result, which ends with this call.
  return {std::string(trimmed), platform::SecretProblem::none};
}

// With credits of 25 and usage of 10.5 the entry shows 14.5 remaining. The total is required.
// Without a usage number the whole total counts as remaining and the used amount stays empty.
ProviderUsage read_openrouter_usage(const ProbeContext& context) {
  auto fetched = fetch_data(kOpenRouter, context, context.endpoints.openrouter, {});
  if (fetched.failure) return std::move(*fetched.failure);
  const Json& data = *fetched.data;
  if (!data.is_object()) return unavailable(kOpenRouter, kOpenRouter.no_data);
  auto total = finite_number(data, "total_credits");
  if (!total) return unavailable(kOpenRouter, kOpenRouter.no_data);
  auto used = finite_number(data, "total_usage");
  // A usage above the total is treated as no usable balance rather than shown as zero.
  if (used && *total < *used) return unavailable(kOpenRouter, kOpenRouter.no_data);
  ProviderUsage usage = available(kOpenRouter, context);
  usage.credits_total = *total;
  usage.credits_used = used;
  // The lower bound takes effect when usage is absent and the total itself is negative.
  usage.credits_remaining = std::max(used ? *total - *used : *total, 0.0);
  return usage;
}

// One readable window is enough for an available entry; only when none of the table's rows can be
// read is the reason for missing data shown.
ProviderUsage read_opencode_go_usage(const ProbeContext& context) {
  auto fetched = fetch_data(kOpenCodeGo, context, context.endpoints.opencode_go, {{"x-opencode-session", "ondra"}});
  if (fetched.failure) return std::move(*fetched.failure);
  const Json& data = *fetched.data;
  std::vector<QuotaWindow> windows;
  if (data.is_object()) {
    for (std::size_t i = 0; i < std::size(kGoWindows); ++i)
      if (auto window = go_window(data, kGoWindows[i], i, context.now_unix_ms())) windows.push_back(std::move(*window));
  }
  if (windows.empty()) return unavailable(kOpenCodeGo, kOpenCodeGo.no_data);
  ProviderUsage usage = available(kOpenCodeGo, context);
  // A fixed text, not taken from the answer.
  usage.plan = "Go · $10/mês";
  usage.windows = std::move(windows);
  return usage;
}

}  // namespace ondra::usage
