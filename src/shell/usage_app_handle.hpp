#pragma once
// The application handle that the subscription-usage worker sends its event through from
// its background threads. Set once by the set-up hook; later calls keep the first handle.

#include "shell/app_handle.hpp"

namespace ondra::shell {

void set_usage_app_handle(AppHandlePtr app);

// Empty until the set-up hook has run.
AppHandlePtr usage_app_handle();

}  // namespace ondra::shell
