#pragma once
// An OAuth login found on the machine (an assistant's credentials file, the environment or
// the credential store), and the choice among several. Its tokens never leave the probe.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace ondra::usage {

struct LocalCredential {
  std::string access_token;                  // never empty
  std::optional<std::string> refresh_token;  // non-blank when present
  std::optional<std::string> plan;
  std::optional<std::int64_t> expiry_unix_ms;
};

// An expiry as Unix milliseconds: a finite number, or a string holding one as it stands, in
// seconds (milliseconds above 1e10 in magnitude); otherwise a trimmed RFC 3339 text.
std::optional<std::int64_t> expiry_unix_ms_from_json(const core::Json& value);

// The first credential that has no expiry or stays valid for more than 30 s; when every one
// has expired, the one with the latest expiry (the later candidate among equals).
std::optional<LocalCredential> choose_local_credential(const std::vector<LocalCredential>& candidates,
                                                       std::int64_t now_unix_ms);

// A token is expired for a failed request when its known expiry is within 30 s of now.
bool expires_within_grace(const LocalCredential& credential, std::int64_t now_unix_ms);

}  // namespace ondra::usage
