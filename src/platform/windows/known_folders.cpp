#include "platform/windows/known_folders.hpp"

#include <knownfolders.h>

#include <memory>

#include "platform/known_folders.hpp"

namespace ondra::platform {

namespace windows {

std::optional<std::filesystem::path> shell_known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
  // The shell allocates the text in task memory, and may do so on failure as well.
  const std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> text(raw, &::CoTaskMemFree);
  if (FAILED(result) || !text || !*text) return std::nullopt;
  return std::filesystem::path(text.get());
}

}  // namespace windows

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::local_app_data:
      return windows::shell_known_folder(FOLDERID_LocalAppData);
    case KnownFolder::roaming_app_data:
      return windows::shell_known_folder(FOLDERID_RoamingAppData);
    case KnownFolder::profile:
      return windows::shell_known_folder(FOLDERID_Profile);
  }
  return std::nullopt;
}

}  // namespace ondra::platform
