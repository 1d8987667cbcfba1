/*
 * Sets up the tray, the starting visibility of the main window and the application handle for
 * usage code, in that order, and reports success even without a tray.
 */
#include "shell/app_setup.hpp"

#include "shell/launch_arguments.hpp"
#include "shell/tray.hpp"
#include "shell/tray_audio.hpp"
#include "shell/usage_app_handle.hpp"
#include "storage/disk_analyzer.hpp"

namespace ondra::shell {

core::Status setup_app(const AppHandlePtr& app, std::span<const std::string> arguments, std::ostream& errors) {
  set_tray_sources(audio_tray_sources());
  if (auto tray = setup_tray(app); !tray) {
    errors << "Erro ao configurar o tray icon do Ondra: " << tray.error() << '\n';
    errors.flush();
  }
  // Without a main window the flag has no effect, and the result of hiding is dropped.
  if (has_minimized_to_tray_flag(arguments) && app->windows().has_window(kMainWindow)) {
    (void)app->windows().hide(kMainWindow);
  }
  set_usage_app_handle(app);
  // The page's first request for the last scan is then answered from memory.
  storage::warm_disk_scan_cache();
  return core::ok_status();
}

}  // namespace ondra::shell
