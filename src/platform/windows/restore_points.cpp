#include "platform/restore_points.hpp"

#include <objbase.h>
#include <srrestoreptapi.h>
#include <windows.h>

#include <algorithm>

namespace ondra::platform {

namespace {

using SetRestorePointFunction = BOOL(WINAPI*)(PRESTOREPOINTINFOW, PSTATEMGRSTATUS);

class LoadedSystemRestore final : public SystemRestoreLibrary {
 public:
  LoadedSystemRestore(HMODULE library, SetRestorePointFunction function) : library_(library), function_(function) {}
  ~LoadedSystemRestore() override { ::FreeLibrary(library_); }
  LoadedSystemRestore(const LoadedSystemRestore&) = delete;
  LoadedSystemRestore& operator=(const LoadedSystemRestore&) = delete;

  RestorePointCall set_restore_point(std::u16string_view description, std::uint32_t event_type,
                                     std::int64_t sequence_number) override {
    RESTOREPOINTINFOW point{};
    point.dwEventType = event_type;
    point.dwRestorePtType = kApplicationUninstall;
    point.llSequenceNumber = sequence_number;
    // The last unit stays 0: the description is a terminated text.
    const std::size_t units = std::min(description.size(), std::size(point.szDescription) - 1);
    std::copy_n(description.begin(), units, point.szDescription);
    STATEMGRSTATUS status{};
    const BOOL answered = function_(&point, &status);
    return {answered != FALSE, static_cast<std::uint32_t>(status.nStatus), status.llSequenceNumber};
  }

 private:
  HMODULE library_;
  SetRestorePointFunction function_;
};

}  // namespace

std::unique_ptr<SystemRestoreLibrary> load_system_restore() {
  // Only the system folder is searched: a library of that name elsewhere never loads.
  HMODULE library = ::LoadLibraryExW(L"srclient.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) return nullptr;
  auto function = reinterpret_cast<SetRestorePointFunction>(
      reinterpret_cast<void*>(::GetProcAddress(library, "SRSetRestorePointW")));
  if (!function) {
    ::FreeLibrary(library);
    return nullptr;
  }
  return std::make_unique<LoadedSystemRestore>(library, function);
}

// Security is set first, then the calling thread joins COM; both results are ignored (a
// process whose security is already set keeps it), and COM is never left.
void init_com_for_system_restore() {
  ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_DEFAULT, nullptr,
                         EOAC_NONE, nullptr);
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

}  // namespace ondra::platform
