#include "shell/window_host.hpp"

namespace ondra::shell {

WindowHost& no_windows() {
  static ScreenlessWindows host(false);
  return host;
}

}  // namespace ondra::shell
