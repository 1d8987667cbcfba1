#pragma once
// The web-view shell on GTK 3 + WebKitGTK: the two windows with their pages, the custom
// scheme that serves the embedded page, the bridge from the pages to the command table, the
// events to the pages, and the main window's remembered geometry.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/single_instance.hpp"
#include "shell/app_config.hpp"
#include "shell/app_handle.hpp"

namespace ondra::shell::gtk {

struct WindowSlot;
class StatusIconTray;

class GtkShell final : public AppHandle, public WindowHost, public std::enable_shared_from_this<GtkShell> {
 public:
  // Opens the display and creates both windows hidden, the main window's page loading (the
  // other window's page loads when that window is first shown). Fails with a
  // description when the display cannot be opened.
  static core::Result<std::shared_ptr<GtkShell>> create(AppConfig config);
  ~GtkShell() override;

  // Serves a later start's requests to bring the main window forward.
  void watch_instance_requests(platform::InstanceGuard& guard);

  // Runs the event loop until an exit is requested; answers the requested exit code.
  int run_event_loop();

  bool emit_event(std::string_view name, const core::Json& payload) override;
  void exit_app(int code) override;
  WindowHost& windows() override { return *this; }
  TrayHost& tray() override;

  bool has_window(std::string_view label) override;
  core::Status show(std::string_view label) override;
  core::Status hide(std::string_view label) override;
  core::Status unminimize(std::string_view label) override;
  core::Status focus(std::string_view label) override;
  core::Status move(std::string_view label, int x, int y) override;
  core::Result<bool> is_visible(std::string_view label) override;
  core::Result<bool> is_focused(std::string_view label) override;
  std::optional<MonitorInfo> current_monitor(std::string_view label) override;
  void apply_theme(std::string_view label, bool dark) override;
  void page_ready(std::string_view label) override;
  void confirm_quit(std::string_view title, std::string_view text, std::function<void()> quit) override;
  void ask_page(std::string_view label, std::string_view name, const core::Json& payload,
                std::chrono::milliseconds bound, std::function<void()> unanswered) override;

  // Called on the main thread each time a window has fully loaded one of the program's pages.
  void on_page_loaded(std::function<void(WindowSlot&)> observer) { page_loaded_ = std::move(observer); }
  void page_loaded(WindowSlot& slot) const {
    if (page_loaded_) page_loaded_(slot);
  }

  const AppConfig& config() const { return config_; }
  const std::vector<std::unique_ptr<WindowSlot>>& slots() const { return slots_; }

 private:
  explicit GtkShell(AppConfig config);
  void create_windows();
  // Starts the window's page, once.
  void ensure_page(WindowSlot& slot);
  // Starts the page if needed; true when the window is to be shown only once it has loaded.
  bool defer_until_loaded(WindowSlot& slot);
  WindowSlot* slot(std::string_view label);

  AppConfig config_;
  std::vector<std::unique_ptr<WindowSlot>> slots_;
  std::unique_ptr<StatusIconTray> tray_;
  std::function<void(WindowSlot&)> page_loaded_;
  int exit_code_ = 0;
};

}  // namespace ondra::shell::gtk
