// Credential Manager itself (Wine's in CI), under a target of the test's own that is removed
// at the end.

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <string>

#include "platform/credentials.hpp"

namespace ondra::platform {
namespace {

const std::string kService = "OndraTest-" + std::to_string(::GetCurrentProcessId());
constexpr std::string_view kUser = "win-credentials-test";

std::wstring target() {
  return std::wstring(kUser.begin(), kUser.end()) + L"." + std::wstring(kService.begin(), kService.end());
}

class WindowsCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.ensure_ready()); }
  void TearDown() override { ::CredDeleteW(target().c_str(), CRED_TYPE_GENERIC, 0); }

  CredentialStore& store_ = system_credential_store();
};

TEST_F(WindowsCredentialsTest, WritesReadsReplacesAndDeletesAGenericCredential) {
  EXPECT_EQ(store_.read_secret(kService, kUser), std::nullopt);
  ASSERT_TRUE(store_.write_secret(kService, kUser, "sk-primeira-chave-çãõ"));
  EXPECT_EQ(store_.read_secret(kService, kUser), "sk-primeira-chave-çãõ");
  ASSERT_TRUE(store_.write_secret(kService, kUser, "segunda"));
  EXPECT_EQ(store_.read_secret(kService, kUser), "segunda");
  EXPECT_EQ(store_.read_secret(kService, "another-user"), std::nullopt);
  EXPECT_EQ(store_.delete_secret(kService, kUser), CredentialDelete::removed);
  EXPECT_EQ(store_.read_secret(kService, kUser), std::nullopt);
  EXPECT_EQ(store_.delete_secret(kService, kUser), CredentialDelete::missing);
}

// Other programs find the entry by its name "<user>.<service>" and read the secret as UTF-16.
TEST_F(WindowsCredentialsTest, TheEntryIsTheGenericCredentialOtherToolsRead) {
  ASSERT_TRUE(store_.write_secret(kService, kUser, "chave-ação"));
  PCREDENTIALW found = nullptr;
  ASSERT_TRUE(::CredReadW(target().c_str(), CRED_TYPE_GENERIC, 0, &found));
  const std::wstring secret(reinterpret_cast<const wchar_t*>(found->CredentialBlob),
                            found->CredentialBlobSize / sizeof(wchar_t));
  const DWORD persist = found->Persist;
  ::CredFree(found);
  EXPECT_EQ(secret, L"chave-a\u00e7\u00e3o");
  EXPECT_EQ(persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
}

TEST_F(WindowsCredentialsTest, AnEntryWrittenByAnotherToolIsRead) {
  std::wstring name = target();
  std::wstring secret = L"  token de outra ferramenta\n";
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = name.data();
  credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  ASSERT_TRUE(::CredWriteW(&credential, 0));
  // As stored: trimming is the reader's business.
  EXPECT_EQ(store_.read_secret(kService, kUser), "  token de outra ferramenta\n");
}

}  // namespace
}  // namespace ondra::platform
