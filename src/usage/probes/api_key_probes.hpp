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

// What the store answers instead of a key, beside its own "unavailable" text.
inline constexpr std::string_view kCredentialStoreWithoutSession =
    "O Credential Manager do Windows não pode ser lido sem uma sessão de usuário ativa.";
inline constexpr std::string_view kCredentialStoreLocked =
    "O Credential Manager do Windows está bloqueado; desbloqueie-o e atualize as cotas.";
inline constexpr std::string_view kCredentialStoreFailed =
    "O Credential Manager do Windows não respondeu; a chave não pôde ser lida.";
inline constexpr std::string_view kStoredKeyInvalid =
    "A chave guardada no Credential Manager não é válida; informe-a novamente nas configurações de Cotas de IA.";

struct StoredKey {
  std::optional<std::string> key;  // trimmed; nothing when there is none or it is blank
  platform::SecretProblem problem = platform::SecretProblem::missing;
};

// The stored key, or why the store gave none.
StoredKey load_api_key(const ProbeContext& context, std::string_view user);

ProviderUsage read_openrouter_usage(const ProbeContext& context);
ProviderUsage read_opencode_go_usage(const ProbeContext& context);

}  // namespace ondra::usage
