#include "shell/window_rules.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/files.hpp"
#include "shell/command_table.hpp"
#include "shell/data_folder.hpp"
#include "shell/fake_window_host.hpp"
#include "shell/tray.hpp"
#include "shell/tray_preferences.hpp"

namespace ondra::shell {
namespace {

using core::Json;
using testing::FakeApp;
using testing::FakeWindowHost;
using Events = std::vector<std::pair<std::string, Json>>;
using Log = std::vector<std::string>;

const std::pair<std::string, Json> kForegroundTrue{"ondra://foreground-changed", Json(true)};
const std::pair<std::string, Json> kForegroundFalse{"ondra://foreground-changed", Json(false)};

class WindowRulesTest : public testing::DataFolderTest {
 protected:
  WindowRulesTest() { app_.tray_icon.exists = true; }
  void show_both() {
    app_.host.windows["main"] = {true, true};
    app_.host.windows["tray-flyout"] = {true, false};
  }
  bool close(std::string_view label) {
    return handle_window_event(app_, label, {WindowEvent::Kind::close_requested, false});
  }
  FakeApp app_;
};

TEST_F(WindowRulesTest, ClosingMainWithThePreferenceOffAsksThePageAndKeepsTheWindow) {
  show_both();
  EXPECT_TRUE(close("main"));
  EXPECT_EQ(app_.events, (Events{{"ondra://close-requested", Json(nullptr)}}));
  EXPECT_TRUE(app_.host.windows["main"].visible);
  EXPECT_TRUE(app_.host.log.empty());
}

// A page that does not take the close request (not loaded, frozen, stopped): the window still
// acts, hiding to the tray where an icon is shown and otherwise quitting, asking natively first
// while an upgrade runs. The stored preference decides nothing more here: it was off, or no
// icon could have brought the window back.
TEST_F(WindowRulesTest, AClosePageThatDoesNotAnswerStillActs) {
  struct Case {
    bool preference, icon_shown, upgrading, quit_choice;
    Log log;
    bool exited;
  } cases[] = {
      {false, true, false, false, {"hide main"}, false},
      {false, true, true, false, {"hide main"}, false},
      {false, false, false, false, {}, true},
      {true, false, false, false, {}, true},
      {false, false, true, false, {"confirm_quit Uma atualização está em andamento."}, false},
      {false, false, true, true, {"confirm_quit Uma atualização está em andamento."}, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(save_tray_preferences(c.preference).ok());
    set_tray_sources({{}, {}, {}, [upgrading = c.upgrading] { return upgrading; }});
    FakeApp app;
    app.tray_icon.exists = true;
    app.tray_icon.shown = c.icon_shown;
    app.page_answers = false;
    app.host.windows["main"] = {true, true};
    app.host.quit_choice = c.quit_choice;
    EXPECT_TRUE(handle_window_event(app, "main", {WindowEvent::Kind::close_requested, false}));
    EXPECT_EQ(app.host.log, c.log) << c.preference << c.icon_shown << c.upgrading;
    EXPECT_EQ(app.exit_code.has_value(), c.exited) << c.preference << c.icon_shown << c.upgrading;
  }
  set_tray_sources({});
}

// A main page past its reload limit before it ever said it was ready: the window is shown with
// its message, unless the program was started to the tray; a window already shown is left.
TEST_F(WindowRulesTest, AStoppedMainPageThatNeverStartedShowsItsWindow) {
  const std::vector<std::string> plain{"/usr/bin/ondra"};
  const std::vector<std::string> autostart{"/usr/bin/ondra", "--minimized-to-tray"};
  struct Case {
    std::string label;
    std::vector<std::string> arguments;
    bool ready_before;
    Log log;
  } cases[] = {
      {"main", plain, false, {"hide tray-flyout", "show main", "unminimize main", "focus main"}},
      {"main", autostart, false, {}},
      {"main", plain, true, {}},
      {"tray-flyout", plain, false, {}},
  };
  for (const Case& c : cases) {
    FakeApp app;
    app.window_memory().frontend_ready_seen = c.ready_before;
    on_page_stopped(app, c.label, c.arguments);
    EXPECT_EQ(app.host.log, c.log) << c.label << " " << c.arguments.size() << c.ready_before;
  }
}

TEST_F(WindowRulesTest, ClosingMainWithThePreferenceOnHidesIt) {
  ASSERT_TRUE(save_tray_preferences(true).ok());
  show_both();
  EXPECT_TRUE(close("main"));
  EXPECT_EQ(app_.events, (Events{kForegroundFalse}));
  EXPECT_EQ(app_.host.log, (Log{"hide main"}));
}

TEST_F(WindowRulesTest, ClosingTheQuickPanelHidesItAndOtherWindowsAreLeftAlone) {
  show_both();
  EXPECT_TRUE(close("tray-flyout"));
  EXPECT_EQ(app_.events, (Events{kForegroundFalse}));
  EXPECT_EQ(app_.host.log, (Log{"hide tray-flyout"}));

  app_.events.clear();
  EXPECT_FALSE(close("other"));
  EXPECT_TRUE(app_.events.empty());
}

TEST_F(WindowRulesTest, LosingTheFocusHidesOnlyTheQuickPanel) {
  show_both();
  handle_window_event(app_, "tray-flyout", {WindowEvent::Kind::focus_changed, false});
  EXPECT_EQ(app_.events, (Events{kForegroundFalse}));
  EXPECT_EQ(app_.host.log, (Log{"hide tray-flyout"}));

  app_.events.clear();
  app_.host.log.clear();
  handle_window_event(app_, "main", {WindowEvent::Kind::focus_changed, false});
  handle_window_event(app_, "main", {WindowEvent::Kind::focus_changed, true});
  EXPECT_EQ(app_.events, (Events{kForegroundFalse, kForegroundTrue}));
  EXPECT_TRUE(app_.host.log.empty());
}

TEST_F(WindowRulesTest, FrontendReadyShowsMainUnlessStartedToTheTray) {
  const std::vector<std::string> autostart{"/usr/bin/ondra", "--other", "--minimized-to-tray"};
  ASSERT_TRUE(on_frontend_ready(app_, autostart).ok());
  EXPECT_TRUE(app_.host.log.empty());
  EXPECT_TRUE(app_.events.empty());

  FakeApp plain_start;
  const std::vector<std::string> plain{"/usr/bin/ondra", "--MINIMIZED-TO-TRAY"};
  ASSERT_TRUE(on_frontend_ready(plain_start, plain).ok());
  EXPECT_EQ(plain_start.host.log, (Log{"hide tray-flyout", "show main", "unminimize main", "focus main"}));
  EXPECT_EQ(plain_start.events, (Events{kForegroundTrue}));
  // Either way the main page has started: its start is no longer watched.
  EXPECT_EQ(app_.host.ready_pages, (std::vector<std::string>{"main"}));
  EXPECT_EQ(plain_start.host.ready_pages, (std::vector<std::string>{"main"}));
}

// A page loaded again after its web process ended says it is ready once more: the windows
// stay as the user left them, whichever way the program was started.
TEST_F(WindowRulesTest, ALaterFrontendReadyLeavesTheWindowsAsTheyAre) {
  const std::vector<std::string> plain{"/usr/bin/ondra"};
  const std::vector<std::string> autostart{"/usr/bin/ondra", "--minimized-to-tray"};
  struct Case {
    std::vector<std::string> arguments;
    FakeWindowHost::Window main, flyout;
  } cases[] = {
      {plain, {false, false}, {false, false}},  // hidden to the tray since
      {plain, {true, false}, {true, true}},     // quick panel open over the main window
      {autostart, {false, false}, {false, false}},
      {autostart, {true, true}, {false, false}},  // shown by a later start or the tray
  };
  for (const Case& c : cases) {
    FakeApp app;
    ASSERT_TRUE(on_frontend_ready(app, c.arguments).ok());
    app.host.windows["main"] = c.main;
    app.host.windows["tray-flyout"] = c.flyout;
    app.host.log.clear();
    app.events.clear();
    ASSERT_TRUE(on_frontend_ready(app, c.arguments).ok());
    EXPECT_TRUE(app.host.log.empty()) << app.host.log.front();
    EXPECT_TRUE(app.events.empty());
    EXPECT_EQ(app.host.windows["main"].visible, c.main.visible);
    EXPECT_EQ(app.host.windows["tray-flyout"].visible, c.flyout.visible);
  }
}

TEST_F(WindowRulesTest, APageIsLoadedAgainAtMostThreeTimesInAnySixtySeconds) {
  using std::chrono::seconds;
  const SteadyTime start{};
  struct Step {
    std::string label;
    seconds at;
    bool reloaded;
  } steps[] = {
      {"main", seconds(0), true},         {"main", seconds(10), true},
      {"main", seconds(20), true},        {"main", seconds(30), false},  // a fourth within sixty seconds of the first
      {"tray-flyout", seconds(30), true},                                // each window counts its own
      {"main", seconds(59), false},       {"main", seconds(60), true},   // the first has left the span
      {"main", seconds(61), false},       {"main", seconds(140), true},
  };
  for (const Step& step : steps)
    EXPECT_EQ(on_page_process_ended(app_, step.label, start + step.at), step.reloaded)
        << step.label << " at " << step.at.count() << " s";
  // Only the page comes back: no window is shown, hidden or told anything.
  EXPECT_TRUE(app_.host.log.empty());
  EXPECT_TRUE(app_.events.empty());
}

TEST_F(WindowRulesTest, RevealStopsAtTheFirstFailingStepWithItsText) {
  show_both();
  app_.host.failures["unminimize main"] = "cannot restore";
  auto revealed = reveal_main_window(app_);
  ASSERT_FALSE(revealed.ok());
  EXPECT_EQ(revealed.error(), "cannot restore");
  EXPECT_EQ(app_.host.log, (Log{"hide tray-flyout", "show main", "unminimize main"}));
  EXPECT_TRUE(app_.events.empty());
}

TEST_F(WindowRulesTest, RevealIgnoresAFailureToHideTheQuickPanel) {
  app_.host.failures["hide tray-flyout"] = "busy";
  EXPECT_TRUE(reveal_main_window(app_).ok());
  EXPECT_EQ(app_.events, (Events{kForegroundTrue}));
}

TEST_F(WindowRulesTest, MissingWindowsMakeTheCommandsSucceedWithoutEffect) {
  app_.host.windows.clear();
  EXPECT_TRUE(reveal_main_window(app_).ok());
  EXPECT_TRUE(hide_flyout_window(app_).ok());
  EXPECT_TRUE(toggle_flyout_window(app_).ok());
  EXPECT_TRUE(app_.events.empty());
}

TEST_F(WindowRulesTest, HideCommandsSendTheEventAndReportAHideFailure) {
  show_both();
  app_.host.failures["hide tray-flyout"] = "denied";
  auto hidden = hide_flyout_window(app_);
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error(), "denied");
  EXPECT_EQ(app_.events, (Events{kForegroundFalse}));

  EXPECT_TRUE(minimize_main_to_tray(app_, "main").ok());
  EXPECT_FALSE(app_.host.windows["main"].visible);
}

TEST_F(WindowRulesTest, ForegroundAsksForTheFocusOnlyOfAVisibleWindow) {
  EXPECT_FALSE(window_is_foreground(app_, "tray-flyout"));
  EXPECT_EQ(app_.host.log, (Log{"is_visible tray-flyout"}));

  show_both();
  EXPECT_TRUE(window_is_foreground(app_, "main"));
  EXPECT_FALSE(window_is_foreground(app_, "tray-flyout"));
  app_.host.failures["is_focused main"] = "lost";
  EXPECT_FALSE(window_is_foreground(app_, "main"));
}

TEST_F(WindowRulesTest, MinimizeAndRememberStoresThePreferenceThenHides) {
  show_both();
  ASSERT_TRUE(minimize_and_remember(app_, "main").ok());
  EXPECT_EQ(core::read_file(data_folder() / "tray-preferences.json").value(), "{\n  \"minimizeOnClose\": true\n}");
  EXPECT_FALSE(app_.host.windows["main"].visible);
  EXPECT_EQ(app_.events, (Events{kForegroundFalse}));

  // The tray menu's check mark shows the choice just stored; choosing the item then clears it.
  ASSERT_EQ(app_.tray_icon.menu_sets, 1);
  const TrayMenuItem& choice = app_.tray_icon.menu.at(6);
  EXPECT_EQ(choice.id, "toggle_minimize_on_close");
  EXPECT_TRUE(choice.checked);
  on_tray_menu_event(app_, "toggle_minimize_on_close");
  EXPECT_FALSE(load_minimize_on_close());
  EXPECT_FALSE(app_.tray_icon.menu.at(6).checked);
}

TEST_F(WindowRulesTest, MinimizeAndRememberLeavesTheWindowWhenThePreferenceCannotBeStored) {
  // A file where the data folder should be.
  ASSERT_TRUE(core::write_file(root_ / "blocked", "x").ok());
  ::setenv("LOCALAPPDATA", (root_ / "blocked").c_str(), 1);
  show_both();
  auto stored = minimize_and_remember(app_, "main");
  ASSERT_FALSE(stored.ok());
  EXPECT_FALSE(stored.error().empty());
  EXPECT_TRUE(app_.host.windows["main"].visible);
  EXPECT_TRUE(app_.events.empty());
  EXPECT_FALSE(load_minimize_on_close());
}

TEST_F(WindowRulesTest, WithoutAShownTrayIconNothingHidesToTheTray) {
  app_.tray_icon.shown = false;
  show_both();
  auto hidden = minimize_main_to_tray(app_, "main");
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error(), kNoTrayShown);
  auto remembered = minimize_and_remember(app_, "main");
  ASSERT_FALSE(remembered.ok());
  EXPECT_FALSE(load_minimize_on_close());
  EXPECT_TRUE(app_.host.windows["main"].visible);

  // Closing asks the page, telling it there is no tray to go to; a choice remembered earlier
  // asks as well instead of hiding the window.
  for (bool remembered_choice : {false, true}) {
    ASSERT_TRUE(save_tray_preferences(remembered_choice).ok());
    app_.events.clear();
    EXPECT_TRUE(close("main"));
    EXPECT_TRUE(app_.host.windows["main"].visible);
    EXPECT_EQ(app_.events, (Events{{"ondra://close-requested", Json{{"trayIcon", false}}}}));
  }
}

TEST_F(WindowRulesTest, ToggleShowsThePanelAtItsPlaceThenHidesIt) {
  app_.host.monitor = MonitorInfo{1920, 1080, 1.0, {}};
  ASSERT_TRUE(toggle_flyout_window(app_).ok());
  EXPECT_EQ(app_.host.log,
            (Log{"is_visible tray-flyout", "move tray-flyout 1514 284", "show tray-flyout", "focus tray-flyout"}));
  EXPECT_EQ(app_.events, (Events{kForegroundTrue}));

  app_.host.log.clear();
  ASSERT_TRUE(toggle_flyout_window(app_).ok());
  EXPECT_EQ(app_.host.log, (Log{"is_visible tray-flyout", "hide tray-flyout"}));
  EXPECT_EQ(app_.events, (Events{kForegroundTrue, kForegroundFalse}));
}

TEST_F(WindowRulesTest, ToggleWithoutAMonitorKeepsThePositionAndReportsAShowFailure) {
  app_.host.failures["show tray-flyout"] = "no display";
  auto toggled = toggle_flyout_window(app_);
  ASSERT_FALSE(toggled.ok());
  EXPECT_EQ(toggled.error(), "no display");
  EXPECT_EQ(app_.host.log, (Log{"is_visible tray-flyout", "show tray-flyout"}));
  EXPECT_TRUE(app_.events.empty());
}

TEST(FlyoutPosition, NearTheLowerRightMeasuredFromTheDesktopOrigin) {
  struct Case {
    MonitorInfo monitor;
    Point expected;
  } cases[] = {
      {{1920, 1080, 1.0, {}}, {1514, 284}},
      {{1920, 1080, 1.5, {}}, {874, 0}},  // logical 1280 x 720: the height does not fit
      // A monitor left of the primary one: its own origin is not used, only its size.
      {{1280, 1024, 1.0, {-1280, 0, 1280, 984}}, {874, 228}},
      {{300, 500, 1.0, {}}, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flyout_position(c.monitor), c.expected) << c.monitor.width_px << "x" << c.monitor.height_px;
  }
}

TEST_F(WindowRulesTest, ExitEndsWithCodeZeroAndNeverAnswers) {
  auto app = std::make_shared<FakeApp>();
  bool answered = false;
  Request request;
  request.command = "exit_app";
  request.window = "main";
  request.app = app;
  request.reply = [&answered](bool, Json) { answered = true; };
  ASSERT_TRUE(dispatch_command(std::move(request)));
  EXPECT_EQ(app->exit_code, 0);
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace ondra::shell
