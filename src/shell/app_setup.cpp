#include "shell/app_setup.hpp"

#include "shell/launch_arguments.hpp"
#include "shell/tray.hpp"
#include "shell/usage_app_handle.hpp"

namespace ondra::shell {

namespace {

// Reads the last disk scan into memory so the page's first request for it is answered from
// there. The disk analyzer is not part of this build yet; then there is nothing to warm.
void warm_disk_scan_cache() {}

}  // namespace

core::Status setup_app(const AppHandlePtr& app, std::span<const std::string> arguments, std::ostream& errors) {
  if (auto tray = setup_tray(app); !tray) {
    errors << "Erro ao configurar o tray icon do Ondra: " << tray.error() << '\n';
    errors.flush();
  }
  if (has_minimized_to_tray_flag(arguments) && app->windows().has_window(kMainWindow)) {
    (void)app->windows().hide(kMainWindow);
  }
  set_usage_app_handle(app);
  warm_disk_scan_cache();
  return core::ok_status();
}

}  // namespace ondra::shell
