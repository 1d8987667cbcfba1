/*
 * Hands out function-local statics, built on first call and shared by every later caller.
 */
#include "shell/window_host.hpp"

#include "shell/tray_host.hpp"

namespace ondra::shell {

WindowHost& no_windows() {
  static ScreenlessWindows host(false);
  return host;
}

TrayHost& no_tray() {
  static ScreenlessTray tray(false);
  return tray;
}

}  // namespace ondra::shell
