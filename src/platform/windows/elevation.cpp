/*
 * Tells whether the process runs elevated by querying its own access token; a token that cannot be
 * opened or queried counts as not elevated.
 */
#include "platform/elevation.hpp"

#include <windows.h>

namespace ondra::platform {

bool is_elevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                        elevation.TokenIsElevated != 0;
  ::CloseHandle(token);
  return elevated;
}

}  // namespace ondra::platform
