#pragma once
// The system's credential store: generic secrets addressed by a service and a user name.
// Windows keeps them as generic credentials named "<user>.<service>" in Credential Manager;
// this machine keeps them in the Secret Service. Secrets never pass through a file of ours.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ondra::platform {

enum class CredentialDelete { removed, missing, failed };

// Why a secret was not read, so a reader can tell the user what happened to the store
// rather than that nothing was stored.
enum class SecretProblem {
  none,        // read
  missing,     // the store answered: no such entry
  no_store,    // no store to ask (none installed, none running)
  no_session,  // the store needs a session the process has not (no session bus, no logon session)
  locked,      // the store holds its entries locked
  failed,      // any other failure, a store that took the request and did not answer among them
};

struct SecretLookup {
  std::optional<std::string> secret;
  SecretProblem problem = SecretProblem::missing;
};

// Every call to the store is bounded: a store that takes a request and does not answer
// within this counts as failed for that call (and, at the first use, as unavailable).
inline constexpr std::chrono::seconds kCredentialStoreBound{2};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Makes the store ready once per process; every later call answers the first outcome.
  virtual bool ensure_ready() = 0;
  // Nothing for a missing entry or any other failure (the two are not told apart).
  virtual std::optional<std::string> read_secret(std::string_view service, std::string_view user) = 0;
  // The secret, or why there is none. A store that cannot tell its failures apart answers
  // `no_store` when it is not ready and `missing` for everything else.
  virtual SecretLookup lookup_secret(std::string_view service, std::string_view user) {
    if (!ensure_ready()) return {std::nullopt, SecretProblem::no_store};
    auto secret = read_secret(service, user);
    if (!secret) return {std::nullopt, SecretProblem::missing};
    return {std::move(secret), SecretProblem::none};
  }
  // Creates or replaces the entry.
  virtual bool write_secret(std::string_view service, std::string_view user, std::string_view secret) = 0;
  virtual CredentialDelete delete_secret(std::string_view service, std::string_view user) = 0;
};

// The process's store (Secret Service here).
CredentialStore& system_credential_store();

}  // namespace ondra::platform
