#pragma once
// The OpenRouter and OpenCode Go API keys, kept only in the system's credential store
// (service "Ondra"). The keys never leave these functions except towards their provider's
// probe; what the page sees is the masked form.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/credentials.hpp"
#include "usage/probe_context.hpp"

namespace ondra::usage {

inline constexpr std::string_view kCredentialUnavailable = "O Credential Manager do Windows está indisponível.";
inline constexpr std::string_view kKeyStoreFailed = "Não foi possível guardar a chave no Credential Manager.";
inline constexpr std::string_view kKeyDeleteFailed = "Não foi possível remover a chave do Credential Manager.";

enum class ApiKeyProvider { openrouter, opencode_go };

// The text as typed is trimmed and checked (at least 20 bytes, the provider's prefix, no white
// space and no control character inside) before it is written.
core::Status store_api_key(platform::CredentialStore& store, ApiKeyProvider provider, std::string_view typed);
// A key that was never stored counts as removed.
core::Status delete_api_key(platform::CredentialStore& store, ApiKeyProvider provider);
// The stored key trimmed, or nothing (also for any failure of the store).
std::optional<std::string> load_api_key(platform::CredentialStore& store, ApiKeyProvider provider);

// Eight bullets and the last four characters, but only for a key longer than eight
// characters: a shorter secret would be shown mostly or wholly, so it gets bullets alone.
std::string masked_api_key(std::string_view key);

// The credential store as the probes read it.
class StoreCredentialReader final : public CredentialReader {
 public:
  explicit StoreCredentialReader(platform::CredentialStore& store) : store_(store) {}
  std::optional<std::string> read_secret(std::string_view service, std::string_view user) override {
    if (!store_.ensure_ready()) return std::nullopt;
    return store_.read_secret(service, user);
  }

 private:
  platform::CredentialStore& store_;
};

}  // namespace ondra::usage
