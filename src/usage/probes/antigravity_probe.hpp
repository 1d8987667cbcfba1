#pragma once
// Antigravity: the "agy" tool's "/usage" page when a WSL home holds its token, else the
// quota service with a local OAuth token (the credential store's entry or the token files),
// refreshed once through the OAuth client that the user supplies in the environment.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "usage/probe_context.hpp"
#include "usage/probes/local_credential.hpp"
#include "usage/records.hpp"

namespace ondra::usage {

ProviderUsage read_antigravity_usage(const ProbeContext& context);

// A token value as the tools store it: a bare token text, or a JSON document holding one.
std::optional<LocalCredential> antigravity_credential_from_value(const core::Json& value);

// The first non-blank string under one of `keys`, searched depth first (an object's own keys
// in list order first, then its values in byte order of their keys).
std::optional<std::string> find_text_by_keys(const core::Json& value, std::initializer_list<std::string_view> keys);

// Appends one window per model quota ("remainingFraction") found anywhere in the answer.
void parse_model_quotas(const core::Json& answer, std::string_view default_name, std::vector<QuotaWindow>& windows,
                        std::int64_t now_unix_ms);

// The windows of the "/usage" page: "<model> weekly <x> remaining <n>% [<reset>]" and
// "<model> five hour <x> remaining <n>% [<reset>]".
std::vector<QuotaWindow> parse_agy_usage_page(std::string_view output, std::int64_t now_unix_ms);

}  // namespace ondra::usage
