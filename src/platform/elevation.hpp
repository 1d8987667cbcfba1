#pragma once

namespace ondra::platform {

// Whether the process runs with administrator rights (on Linux: effective user id 0).
bool is_elevated();

}  // namespace ondra::platform
