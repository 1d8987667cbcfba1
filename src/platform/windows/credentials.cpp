// Generic credentials in Windows Credential Manager, named "<user>.<service>" and kept for
// this user on this machine. The secret is stored as UTF-16 (little-endian, no terminating
// NUL), the form Windows' own credential tools write and read for a generic password.

#include "platform/credentials.hpp"

// wincred.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <cstring>
#include <mutex>
#include <string>

#include "platform/windows/system_error.hpp"

namespace ondra::platform {

namespace {

std::wstring target_name(std::string_view service, std::string_view user) {
  std::string name(user);
  name += '.';
  name += service;
  return windows::wide(name);
}

// Copies of a secret are wiped before their memory goes back to the heap.
void wipe(std::wstring& text) {
  ::SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}

void wipe(std::u16string& text) {
  ::SecureZeroMemory(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

class CredentialManagerStore final : public CredentialStore {
 public:
  // Credential Manager is there for every interactive user; it is missing where the process
  // runs without a logon session of its own (a service account without a profile), which
  // a read of any name reports as ERROR_NO_SUCH_LOGON_SESSION rather than ERROR_NOT_FOUND.
  bool ensure_ready() override {
    std::call_once(once_, [this] {
      PCREDENTIALW found = nullptr;
      if (::CredReadW(L"Ondra.store-check", CRED_TYPE_GENERIC, 0, &found)) {
        ::CredFree(found);
        ready_ = true;
      } else {
        const DWORD code = ::GetLastError();
        ready_ = code == ERROR_NOT_FOUND;
        no_logon_session_ = code == ERROR_NO_SUCH_LOGON_SESSION;
      }
    });
    return ready_;
  }

  std::optional<std::string> read_secret(std::string_view service, std::string_view user) override {
    return lookup_secret(service, user).secret;
  }

  SecretLookup lookup_secret(std::string_view service, std::string_view user) override {
    if (!ensure_ready()) return {std::nullopt, no_logon_session_ ? SecretProblem::no_session : SecretProblem::no_store};
    const std::wstring target = target_name(service, user);
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NOT_FOUND) return {std::nullopt, SecretProblem::missing};
      return {std::nullopt, code == ERROR_NO_SUCH_LOGON_SESSION ? SecretProblem::no_session : SecretProblem::failed};
    }
    std::optional<std::string> secret;
    // An odd number of bytes is not UTF-16 text: not a secret this store wrote.
    if (found->CredentialBlobSize % sizeof(char16_t) == 0) {
      std::u16string units(found->CredentialBlobSize / sizeof(char16_t), u'\0');
      if (!units.empty()) std::memcpy(units.data(), found->CredentialBlob, found->CredentialBlobSize);
      secret = core::utf16_to_utf8(units);
      wipe(units);
    }
    ::CredFree(found);
    if (!secret) return {std::nullopt, SecretProblem::failed};
    return {std::move(secret), SecretProblem::none};
  }

  bool write_secret(std::string_view service, std::string_view user, std::string_view secret) override {
    if (!ensure_ready()) return false;
    std::wstring target = target_name(service, user);
    std::wstring user_name = windows::wide(user);
    std::wstring blob = windows::wide(secret);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user_name.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // Writing a generic credential of the same name replaces it whole.
    const bool written = ::CredWriteW(&credential, 0) != FALSE;
    wipe(blob);
    return written;
  }

  CredentialDelete delete_secret(std::string_view service, std::string_view user) override {
    if (!ensure_ready()) return CredentialDelete::failed;
    const std::wstring target = target_name(service, user);
    if (::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return CredentialDelete::removed;
    return ::GetLastError() == ERROR_NOT_FOUND ? CredentialDelete::missing : CredentialDelete::failed;
  }

 private:
  std::once_flag once_;
  bool ready_ = false;
  bool no_logon_session_ = false;
};

}  // namespace

CredentialStore& system_credential_store() {
  static CredentialManagerStore store;
  return store;
}

}  // namespace ondra::platform
