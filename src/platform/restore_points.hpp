#pragma once
// System Restore's client library: its restore-point function, loaded from the system
// folder only, and the once-per-process COM set-up it needs.

#include <cstdint>
#include <memory>
#include <string_view>

namespace ondra::platform {

inline constexpr std::uint32_t kBeginSystemChange = 100;
inline constexpr std::uint32_t kEndSystemChange = 101;
inline constexpr std::uint32_t kApplicationUninstall = 1;

// What SRSetRestorePointW answered: its own result, and the status record's fields.
struct RestorePointCall {
  bool answered = false;
  std::uint32_t status = 0;
  std::int64_t sequence_number = 0;
};

// The loaded library, released when destroyed.
class SystemRestoreLibrary {
 public:
  virtual ~SystemRestoreLibrary() = default;
  // One call with an APPLICATION_UNINSTALL record; `description` holds at most 255 units.
  virtual RestorePointCall set_restore_point(std::u16string_view description, std::uint32_t event_type,
                                             std::int64_t sequence_number) = 0;
};

// Nothing when the library or its function is missing (always on this machine, which has
// no System Restore).
std::unique_ptr<SystemRestoreLibrary> load_system_restore();

void init_com_for_system_restore();

}  // namespace ondra::platform
