/*
 * Keeps secrets in a map that tests can fill and inspect directly, with two switches that steer
 * its answers.
 */
#pragma once
// An in-memory credential store that can be switched off or made to fail.

#include <map>
#include <string>

#include "platform/credentials.hpp"

namespace ondra::usage {

class FakeCredentialStore final : public platform::CredentialStore {
 public:
  bool ensure_ready() override { return ready; }
  std::optional<std::string> read_secret(std::string_view service, std::string_view user) override {
    auto found = entries.find(key(service, user));
    if (found == entries.end()) return std::nullopt;
    return found->second;
  }
  // The switch is checked before the map is touched, so a failed write leaves the old secret in
  // place.
  bool write_secret(std::string_view service, std::string_view user, std::string_view secret) override {
    if (fail_writes) return false;
    entries[key(service, user)] = std::string(secret);
    return true;
  }
  platform::CredentialDelete delete_secret(std::string_view service, std::string_view user) override {
    if (fail_writes) return platform::CredentialDelete::failed;
    // The erase count tells a removed entry from one that was absent.
    return entries.erase(key(service, user)) ? platform::CredentialDelete::removed
                                             : platform::CredentialDelete::missing;
  }
  // Tests that seed or inspect entries need this same form: user "u" and service "s" give "u.s".
  static std::string key(std::string_view service, std::string_view user) {
    return std::string(user) + "." + std::string(service);
  }

  // Affects only ensure_ready; reads and writes still work while it is false.
  bool ready = true;
  bool fail_writes = false;
  std::map<std::string, std::string> entries;
};

}  // namespace ondra::usage
