#pragma once
// The two providers read with an API key of the user's own, kept in the credential store:
// OpenRouter's dollar balance and OpenCode Go's usage windows.

#include <optional>
#include <string>
#include <string_view>

#include "usage/probe_context.hpp"
#include "usage/records.hpp"

namespace ondra::usage {

inline constexpr std::string_view kApiKeyService = "Ondra";
inline constexpr std::string_view kOpenRouterKeyUser = "openrouter-api-key";
inline constexpr std::string_view kOpenCodeGoKeyUser = "opencode-go-api-key";

// The stored key, trimmed; nothing when there is none, it is blank or the store cannot be read.
std::optional<std::string> load_api_key(const ProbeContext& context, std::string_view user);

ProviderUsage read_openrouter_usage(const ProbeContext& context);
ProviderUsage read_opencode_go_usage(const ProbeContext& context);

}  // namespace ondra::usage
