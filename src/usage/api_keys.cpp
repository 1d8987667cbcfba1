/*
 * Checks, stores, deletes, reads back and masks the API keys of two providers. The store
 * operations ask `ensure_ready` before they touch a secret, and address the entry by the service
 * name and the user name that `key_row` gives for the provider. The full checks run only on the
 * way in; reading back trims and refuses an empty secret, but does not test prefix or length
 * again.
 */
#include "usage/api_keys.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "usage/probe_toolkit.hpp"

namespace ondra::usage {

namespace {

constexpr std::string_view kService = "Ondra";
constexpr std::size_t kShortestKey = 20;
constexpr std::size_t kLongestFullyMaskedKey = 8;

struct KeyRow {
  // Part of the entry's address in the store, shared by write, read and delete: if it changes,
  // keys already stored are no longer found.
  std::string_view user;
  std::string_view prefix;
  std::string_view format_message;
};

KeyRow key_row(ApiKeyProvider provider) {
  if (provider == ApiKeyProvider::openrouter)
    return {"openrouter-api-key", "sk-or-", "Informe uma chave OpenRouter válida (sk-or-…)."};
  return {"opencode-go-api-key", "sk-", "Informe uma chave OpenCode Go válida (sk-…)."};
}

// The UTF-8 length told by the first byte: 0xE2 >> 4 is 0xE, so a bullet (E2 80 A2) takes 3 bytes.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  return 4;
}

// Any Unicode white-space character anywhere in the text.
bool has_white_space(std::string_view text) {
  // Trimming the whole text would only show white space at its ends, so each character is trimmed
  // alone; one that comes back empty is white space.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
    if (core::trim(text.substr(at, length)).empty()) return true;
    at += length;
  }
  return false;
}

}  // namespace

bool valid_api_key(std::string_view key, std::string_view prefix) {
  // A control character: the credential store may take the secret as a C string, so a NUL
  // would store the key cut short.
  return key.size() >= kShortestKey && key.size() <= kLongestApiKeyBytes && key.starts_with(prefix) &&
         !has_white_space(key) && !has_control_character(key);
}

core::Status store_api_key(platform::CredentialStore& store, ApiKeyProvider provider, std::string_view typed) {
  const KeyRow row = key_row(provider);
  const std::string_view key = core::trim(typed);
  if (!valid_api_key(key, row.prefix)) return core::fail(std::string(row.format_message));
  if (!store.ensure_ready()) return core::fail(std::string(kCredentialUnavailable));
  if (!store.write_secret(kService, row.user, key)) return core::fail(std::string(kKeyStoreFailed));
  return core::ok_status();
}

core::Status delete_api_key(platform::CredentialStore& store, ApiKeyProvider provider) {
  if (!store.ensure_ready()) return core::fail(std::string(kCredentialUnavailable));
  if (store.delete_secret(kService, key_row(provider).user) == platform::CredentialDelete::failed)
    return core::fail(std::string(kKeyDeleteFailed));
  return core::ok_status();
}

std::optional<std::string> load_api_key(platform::CredentialStore& store, ApiKeyProvider provider) {
  if (!store.ensure_ready()) return std::nullopt;
  auto secret = store.read_secret(kService, key_row(provider).user);
  if (!secret) return std::nullopt;
  const std::string_view trimmed = core::trim(*secret);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string masked_api_key(std::string_view key) {
  const std::string bullets = "••••••••";
  std::vector<std::size_t> starts;  // byte offset of each character
  for (std::size_t at = 0; at < key.size(); at += sequence_length(static_cast<unsigned char>(key[at])))
    starts.push_back(at);
  // Characters are counted, not bytes, so the cut cannot split a multi-byte character. With
  // "abcdefghi" there are 9 starts, the tail begins at starts[5], and "fghi" follows the bullets.
  if (starts.size() <= kLongestFullyMaskedKey) return bullets;
  return bullets + std::string(key.substr(starts[starts.size() - 4]));
}

}  // namespace ondra::usage
