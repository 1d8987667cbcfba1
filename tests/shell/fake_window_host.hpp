/*
 * Stands in for the shell's windows, tray and application, so a test can drive shell code without
 * a desktop and then read what it asked for. FakeApp owns one FakeWindowHost and one FakeTray and
 * hands out references to them, so the test and the code under test share the same state. Window
 * calls that can fail pass through one private helper that logs, then fails or changes the window;
 * the tray stores the last values it was given. Callbacks run inside the call that receives them,
 * with no timer or thread.
 */
#pragma once
// A window system in memory for the window rules: two windows, every request written to a
// log in order, and any request made to fail with a chosen text.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "shell/app_handle.hpp"

namespace ondra::shell::testing {

class FakeWindowHost final : public WindowHost {
 public:
  struct Window {
    bool visible = false;
    bool focused = false;
  };

  std::map<std::string, Window, std::less<>> windows{{"main", {}}, {"tray-flyout", {}}};
  std::vector<std::string> log;                              // "show main", "move tray-flyout 1514 284"...
  // Keys carry no coordinates: "move main" fails every move of that window, whatever its x and y.
  std::map<std::string, std::string, std::less<>> failures;  // request ("focus main") -> its failure text
  std::optional<MonitorInfo> monitor;

  bool has_window(std::string_view label) override { return windows.contains(label); }
  core::Status show(std::string_view label) override {
    return request("show", label, [&](Window& w) { w.visible = true; });
  }
  core::Status hide(std::string_view label) override {
    return request("hide", label, [&](Window& w) { w.visible = w.focused = false; });
  }
  core::Status unminimize(std::string_view label) override {
    return request("unminimize", label, [](Window&) {});
  }
  core::Status focus(std::string_view label) override {
    // Sets this window's flag alone: the other window's stays as it was, and a hidden window can
    // be focused.
    return request("focus", label, [&](Window& w) { w.focused = true; });
  }
  // move("main", 10, 20) logs "move main 10 20" and stores no position, so the log is the place to
  // check it.
  core::Status move(std::string_view label, int x, int y) override {
    return request(
        "move", label, [](Window&) {}, " " + std::to_string(x) + " " + std::to_string(y));
  }
  core::Result<bool> is_visible(std::string_view label) override {
    if (auto failed = request("is_visible", label, [](Window&) {}); !failed) return core::fail(failed.error());
    // The lookup cannot miss here: request has already failed for a label that is not in the map.
    return windows.find(label)->second.visible;
  }
  core::Result<bool> is_focused(std::string_view label) override {
    if (auto failed = request("is_focused", label, [](Window&) {}); !failed) return core::fail(failed.error());
    return windows.find(label)->second.focused;
  }
  std::optional<MonitorInfo> current_monitor(std::string_view) override { return monitor; }
  // Bypasses request, so it neither consults failures nor needs the window to exist.
  void apply_theme(std::string_view label, bool dark) override {
    log.push_back(std::string("theme ") + std::string(label) + (dark ? " dark" : " light"));
  }
  std::vector<std::string> ready_pages;  // each page_ready, apart from the requests' log
  void page_ready(std::string_view label) override { ready_pages.emplace_back(label); }
  // The question is logged; `quit_choice` is what the user answers.
  bool quit_choice = false;
  void confirm_quit(std::string_view title, std::string_view, std::function<void()> quit) override {
    log.push_back("confirm_quit " + std::string(title));
    if (quit_choice) quit();
  }

 private:
  template <class Change>
  core::Status request(std::string_view what, std::string_view label, Change change, const std::string& tail = "") {
    const std::string entry = std::string(what) + " " + std::string(label);
    // Logged before the outcome is known, so refused requests appear too.
    log.push_back(entry + tail);
    // An injected failure wins over a missing window and returns before change runs, leaving
    // visible and focused as they were.
    if (auto failure = failures.find(entry); failure != failures.end()) return core::fail(failure->second);
    auto window = windows.find(label);
    if (window == windows.end()) return core::fail("no such window");
    change(window->second);
    return core::ok_status();
  }
};

// A notification area in memory: the icon's last menu, tooltip and image.
class FakeTray final : public TrayHost {
 public:
  bool exists = false;
  bool shown = true;  // a notification area holds the icon once it exists
  std::optional<std::string> create_failure;
  std::optional<std::string> image_failure;
  std::string tooltip;
  TrayMenu menu;
  std::optional<TrayImage> image;
  int menu_sets = 0;

  core::Status create_icon(std::string_view text, const TrayMenu& items, const TrayImage* picture) override {
    // A failed creation leaves exists, tooltip, menu and image untouched.
    if (create_failure) return core::fail(*create_failure);
    exists = true;
    tooltip = std::string(text);
    menu = items;
    // A null picture keeps the earlier image.
    if (picture) image = *picture;
    return core::ok_status();
  }
  bool has_icon() override { return exists; }
  bool icon_shown() override { return exists && shown; }
  core::Status set_menu(const TrayMenu& items) override {
    menu = items;
    // Counts updates alone; the menu given to create_icon is not included.
    ++menu_sets;
    return core::ok_status();
  }
  core::Status set_tooltip(std::string_view text) override {
    tooltip = std::string(text);
    return core::ok_status();
  }
  core::Status set_image(const TrayImage& picture) override {
    if (image_failure) return core::fail(*image_failure);
    image = picture;
    return core::ok_status();
  }
};

class FakeApp final : public AppHandle {
 public:
  FakeWindowHost host;
  FakeTray tray_icon;
  std::vector<std::pair<std::string, core::Json>> events;
  // Empty until exit_app is called, which records the code and lets the test go on.
  std::optional<int> exit_code;

  // Whether the main page takes what it is asked; an unanswered question is acted on at once.
  bool page_answers = true;

  bool emit_event(std::string_view name, const core::Json& payload) override {
    events.emplace_back(std::string(name), payload);
    return true;
  }
  // Questions land in events beside plain emits, in call order, without the target label or the
  // timeout.
  void ask_page(std::string_view, std::string_view name, const core::Json& payload, std::chrono::milliseconds,
                std::function<void()> unanswered) override {
    emit_event(name, payload);
    if (!page_answers) unanswered();
  }
  void exit_app(int code) override { exit_code = code; }
  WindowHost& windows() override { return host; }
  TrayHost& tray() override { return tray_icon; }
};

}  // namespace ondra::shell::testing
