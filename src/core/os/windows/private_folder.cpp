#include "core/os/private_folder.hpp"

#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <sddl.h>

#include <random>
#include <string>

#include "core/os/windows/system_error.hpp"

namespace ondra::core::os {

namespace fs = std::filesystem;
using windows::last_error_text;

namespace {

// The current user's security identifier as text ("S-1-5-21-..."), or nothing.
std::wstring current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::wstring text;
  if (size > 0) {
    std::string buffer(size, '\0');
    if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      LPWSTR sid = nullptr;
      if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        text = sid;
        ::LocalFree(sid);
      }
    }
  }
  ::CloseHandle(token);
  return text;
}

std::wstring random_letters() {
  static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::wstring letters;
  for (int i = 0; i < 16; ++i) letters += kLetters[source() % 36];
  return letters;
}

}  // namespace

core::Result<fs::path> create_private_folder(const fs::path& parent, std::string_view prefix) {
  const std::wstring sid = current_user_sid();
  if (sid.empty()) return core::fail(last_error_text());
  // Protected from the parent's entries: the user alone, full control, for the folder and
  // everything made in it.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return core::fail(last_error_text());
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const std::wstring stem(prefix.begin(), prefix.end());
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path folder = parent / (stem + random_letters());
    // Fails on any name that exists, a link or junction included: never one made by another.
    if (::CreateDirectoryW(folder.c_str(), &attributes)) {
      ::LocalFree(descriptor);
      return folder;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  std::string error = last_error_text();
  ::LocalFree(descriptor);
  return core::fail(std::move(error));
}

void remove_private_folder(const fs::path& folder, const fs::path& file) {
  // DeleteFileW removes a link as the link, not its target.
  ::DeleteFileW(file.c_str());
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace ondra::core::os
