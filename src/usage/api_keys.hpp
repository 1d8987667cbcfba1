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

// No provider's key comes near this (OpenRouter's are some 70 bytes); a longer text is not a
// key but something pasted in its place, and is neither stored nor sent.
inline constexpr std::size_t kLongestApiKeyBytes = 256;

// A key's checks: 20 to 256 bytes, the provider's prefix, no white space and no control
// character anywhere.
bool valid_api_key(std::string_view key, std::string_view prefix);

// The text as typed is trimmed and checked (`valid_api_key`) before it is written.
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
    return lookup_secret(service, user).secret;
  }
  platform::SecretLookup lookup_secret(std::string_view service, std::string_view user) override {
    return store_.lookup_secret(service, user);
  }

 private:
  platform::CredentialStore& store_;
};

}  // namespace ondra::usage
