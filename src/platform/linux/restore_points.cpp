/*
 * Gives Linux callers a null library and an empty COM initialiser.
 */
#include "platform/restore_points.hpp"

namespace ondra::platform {

std::unique_ptr<SystemRestoreLibrary> load_system_restore() { return nullptr; }

void init_com_for_system_restore() {}

}  // namespace ondra::platform
