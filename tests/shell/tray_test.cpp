/*
 * Drives the tray's menu, clicks, tooltip and image against a fake application and reads the
 * results from its windows, events, log and exit code. The menu is built from sources installed
 * through a free function rather than held by the application, so the fixture installs them before
 * a test and clears them after it. A menu or icon event goes in by its id or kind, and the test
 * then looks at what it changed, including how often the menu was set again. Menu positions are
 * fixed: outputs at 3, inputs at 4 and the close choice at 6.
 */
#include "shell/tray.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "shell/comma_locale.hpp"
#include "shell/data_folder.hpp"
#include "shell/fake_window_host.hpp"
#include "shell/tray_image.hpp"
#include "shell/tray_preferences.hpp"

namespace ondra::shell {
namespace {

using core::Json;
using testing::FakeApp;
using Kind = TrayMenuItem::Kind;

struct AudioCalls {
  std::vector<std::string> switches;  // "output:id"
};

// Starts a test with an icon that already exists and no audio devices, on top of the data folder
// that the base class prepares. The base set-up runs first and its tear-down last, so the folder
// is there for as long as the sources are installed.
class TrayTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    app_->tray_icon.exists = true;
    use_devices({});
  }
  void TearDown() override {
    // The installed switch function holds a pointer to this fixture, so it must be gone before the
    // fixture is destroyed.
    set_tray_sources({});
    DataFolderTest::TearDown();
  }
  // Replaces the whole set of sources, not just the devices. The device list is copied into the
  // function, so a later menu build can still read it after this call has returned; switches are
  // recorded instead of carried out.
  void use_devices(TrayAudioDevices devices) {
    set_tray_sources({[devices] { return devices; },
                      [this](std::string_view direction, std::string_view id) {
                        audio_.switches.push_back(std::string(direction) + ":" + std::string(id));
                      },
                      {},
                      {}});
  }
  const TrayMenuItem& submenu(std::size_t index) { return app_->tray_icon.menu.at(index); }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  AudioCalls audio_;
};

TEST_F(TrayTest, MenuHoldsItsItemsInOrderWithEmptyDeviceListsDisabled) {
  const TrayMenu menu = build_tray_menu();
  // The size has to hold before the loop and the fixed indices below read the menu.
  ASSERT_EQ(menu.size(), 9u);
  const std::vector<std::pair<Kind, std::string>> shape{{Kind::item, "open_main"},
                                                        {Kind::item, "open_flyout"},
                                                        {Kind::separator, ""},
                                                        {Kind::submenu, ""},
                                                        {Kind::submenu, ""},
                                                        {Kind::separator, ""},
                                                        {Kind::check, "toggle_minimize_on_close"},
                                                        {Kind::separator, ""},
                                                        {Kind::item, "exit"}};
  // Submenus and separators carry no id; only entries that can be chosen have one.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    EXPECT_EQ(menu[i].kind, shape[i].first) << i;
    EXPECT_EQ(menu[i].id, shape[i].second) << i;
  }
  EXPECT_EQ(menu[0].label, "Abrir aplicativo");
  EXPECT_EQ(menu[3].label, "Saída de áudio");
  EXPECT_EQ(menu[4].label, "Entrada de áudio");
  EXPECT_EQ(menu[6].label, "Minimizar para a bandeja ao fechar");
  EXPECT_FALSE(menu[6].checked);
  EXPECT_EQ(menu[8].label, "Sair do Ondra");
  // An empty device list still gets one child, disabled and unchecked, so the submenu opens on an
  // explanation instead of nothing.
  EXPECT_EQ(
      menu[3].children,
      (std::vector<TrayMenuItem>{{Kind::item, "audio_out_none", "Nenhum dispositivo encontrado", false, false, {}}}));
  EXPECT_EQ(menu[4].children.at(0).id, "audio_in_none");
  EXPECT_FALSE(menu[4].children.at(0).enabled);
}

TEST_F(TrayTest, DevicesBecomeCheckItemsAndAReasonLabelsBothEmptyLists) {
  // The child's id is the direction's prefix plus the device's own id, as in "audio_out:spk", and
  // the default device is the checked one. The empty input list has no reason to show and falls
  // back to the general label.
  use_devices({{{"spk", "Alto-falantes", true}, {"hdmi", "HDMI", false}}, {}, std::nullopt});
  TrayMenu menu = build_tray_menu();
  EXPECT_EQ(menu[3].children,
            (std::vector<TrayMenuItem>{{Kind::check, "audio_out:spk", "Alto-falantes", true, true, {}},
                                       {Kind::check, "audio_out:hdmi", "HDMI", true, false, {}}}));
  EXPECT_EQ(menu[4].children.at(0).label, "Nenhum dispositivo encontrado");

  // One reason serves both directions, because it is given once for the whole device query and
  // replaces the general label.
  use_devices({{}, {}, "Sem servidor de áudio."});
  menu = build_tray_menu();
  EXPECT_EQ(menu[3].children.at(0).label, "Sem servidor de áudio.");
  EXPECT_EQ(menu[4].children.at(0).label, "Sem servidor de áudio.");
}

TEST_F(TrayTest, SetupCreatesTheIconWithTheDefaultTooltipAndTheLightImage) {
  // The fixture's icon is taken away so that the setup has to create it.
  app_->tray_icon.exists = false;
  ASSERT_TRUE(setup_tray(app_).ok());
  EXPECT_EQ(app_->tray_icon.tooltip, "Ondra — Windows Observability");
  EXPECT_EQ(app_->tray_icon.menu.size(), 9u);
  ASSERT_TRUE(app_->tray_icon.image);
  EXPECT_EQ(app_->tray_icon.image->rgba, render_tray_icon(false).rgba);

  FakeApp refused;
  refused.tray_icon.create_failure = "sem bandeja";
  // The fake lives on the stack, so the shared pointer gets a deleter that does nothing; the
  // default one would delete an object that was never allocated with new.
  auto failed = setup_tray(std::shared_ptr<AppHandle>(&refused, [](AppHandle*) {}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "sem bandeja");
}

TEST_F(TrayTest, ClicksAndMenuItemsReachTheirWindowRules) {
  // The flyout opens on the release of the button. It is left open for the double click below,
  // which must hide it as well as show the main window.
  on_tray_icon_event(*app_, TrayIconEvent::left_click_released);
  EXPECT_TRUE(app_->host.windows["tray-flyout"].visible);
  on_tray_icon_event(*app_, TrayIconEvent::other);
  EXPECT_TRUE(app_->host.windows["tray-flyout"].visible);
  on_tray_icon_event(*app_, TrayIconEvent::left_double_click);
  EXPECT_FALSE(app_->host.windows["tray-flyout"].visible);
  EXPECT_TRUE(app_->host.windows["main"].visible);

  on_tray_menu_event(*app_, "open_flyout");
  EXPECT_TRUE(app_->host.windows["tray-flyout"].visible);
  // The placeholder of an empty device list and an unknown id are both accepted without ending the
  // program; only "exit" sets the code, to 0.
  on_tray_menu_event(*app_, "audio_out_none");
  on_tray_menu_event(*app_, "unknown");
  EXPECT_FALSE(app_->exit_code);
  on_tray_menu_event(*app_, "exit");
  EXPECT_EQ(app_->exit_code, 0);
}

// While an upgrade runs, "exit" must not set an exit code. It brings the main window up and sends
// the page a close request with a null payload, leaving the decision to the dialog there.
TEST_F(TrayTest, ExitingWhileAnUpgradeRunsAsksThroughTheCloseDialogFirst) {
  set_tray_sources({{}, {}, {}, [] { return true; }});
  on_tray_menu_event(*app_, "exit");
  EXPECT_FALSE(app_->exit_code);
  EXPECT_TRUE(app_->host.windows["main"].visible);
  ASSERT_FALSE(app_->events.empty());
  EXPECT_EQ(app_->events.back(), (std::pair<std::string, Json>{"ondra://close-requested", Json(nullptr)}));
}

// A main page that cannot ask (not loaded, frozen, stopped): the window system's own dialog
// says the upgrade goes on, and quitting follows only the user's word.
TEST_F(TrayTest, ExitingWhileAnUpgradeRunsAsksNativelyWhenThePageCannot) {
  set_tray_sources({{}, {}, {}, [] { return true; }});
  app_->page_answers = false;
  // Refusal comes first because both rounds share one application: an exit code set by an accepted
  // quit could still be there when the refusal is checked.
  for (bool quit : {false, true}) {
    app_->host.quit_choice = quit;
    on_tray_menu_event(*app_, "exit");
    EXPECT_EQ(app_->host.log.back(), "confirm_quit Uma atualização está em andamento.");
    EXPECT_EQ(app_->exit_code.has_value(), quit);
  }
}

// A double click reaches the rules as the window system reports it: the first click (press and
// release), the second press, the double click, then the second press's release. It ends with
// the main window alone on screen, wherever the quick panel was; the next click is a click
// again, also when the double click's last release never reached the icon.
TEST_F(TrayTest, ADoubleClickEndsWithTheMainWindowAlone) {
  using enum TrayIconEvent;
  const std::vector<TrayIconEvent> whole = {left_pressed, left_click_released, left_pressed, left_double_click,
                                            left_click_released};
  // Leaving out the fifth event gives the sequence whose final release is lost.
  const std::vector<TrayIconEvent> without_last_release(whole.begin(), whole.end() - 1);
  for (const auto& double_click : {whole, without_last_release}) {
    for (bool panel_open : {false, true}) {
      const std::string why = "panel open before: " + std::to_string(panel_open) +
                              ", last release seen: " + std::to_string(double_click.size() == whole.size());
      // A new application for each of the four combinations keeps the windows of one from deciding
      // the result of the next.
      FakeApp app;
      app.tray_icon.exists = true;
      app.host.windows["tray-flyout"].visible = panel_open;
      // From a closed panel, the first release opens it and the double click hides it and shows
      // the main window. The release that follows must not open the panel again.
      for (TrayIconEvent event : double_click) on_tray_icon_event(app, event);
      EXPECT_TRUE(app.host.windows["main"].visible) << why;
      EXPECT_FALSE(app.host.windows["tray-flyout"].visible) << why;

      // Whatever makes the last release of a double click harmless has to end by the next press.
      // Otherwise, in the sequence without that release, this click would be swallowed and the
      // panel would stay hidden.
      on_tray_icon_event(app, left_pressed);
      on_tray_icon_event(app, left_click_released);
      EXPECT_TRUE(app.host.windows["tray-flyout"].visible) << why;
    }
  }
}

// Both devices are already the default, yet each choice must still call the switch, set the menu
// once and send one event, giving two of each. The id is split into its direction and the device's
// id: "audio_in:mic" arrives as "input:mic".
TEST_F(TrayTest, ChoosingADeviceSwitchesRebuildsAndTellsThePagesEvenForTheDefaultOne) {
  use_devices({{{"spk", "Alto-falantes", true}}, {{"mic", "Microfone", true}}, std::nullopt});
  on_tray_menu_event(*app_, "audio_out:spk");
  on_tray_menu_event(*app_, "audio_in:mic");
  EXPECT_EQ(audio_.switches, (std::vector<std::string>{"output:spk", "input:mic"}));
  EXPECT_EQ(app_->tray_icon.menu_sets, 2);
  EXPECT_EQ(app_->events.size(), 2u);
  EXPECT_EQ(app_->events.at(0), (std::pair<std::string, Json>{"ondra://audio-changed", Json(nullptr)}));
}

TEST_F(TrayTest, TheCloseChoiceFlipsAndAFailedSaveLeavesTheCheckMark) {
  // Nothing is stored yet, which reads as false, so the first toggle stores true.
  on_tray_menu_event(*app_, "toggle_minimize_on_close");
  EXPECT_TRUE(load_minimize_on_close());
  EXPECT_TRUE(app_->tray_icon.menu.at(6).checked);

  // An ordinary file now stands where the data folder's parent should be, so no folder can be
  // created below it and the save fails.
  ASSERT_TRUE(core::write_file(root_ / "blocked", "x").ok());
  ::setenv("LOCALAPPDATA", (root_ / "blocked").c_str(), 1);
  on_tray_menu_event(*app_, "toggle_minimize_on_close");
  // The mark comes from what is stored, not from the value the toggle tried to save, which would
  // have been true. The menu is set again even after the failed save, hence two sets.
  EXPECT_FALSE(app_->tray_icon.menu.at(6).checked);  // nothing stored: reads as false
  EXPECT_EQ(app_->tray_icon.menu_sets, 2);
}

TEST(TrayTooltip, PicksCpuThenGpuThenTheHottest) {
  struct Case {
    std::vector<TraySensor> sensors;
    std::string tooltip;
  };
  const std::vector<Case> cases{
      {{}, "Ondra — Windows Observability"},
      {{{"cpu-0", "CPU Package", "LibreHardwareMonitor", 54.04}, {"gpu-0", "GPU Core", "nvidia-smi", 48.26}},
       "Ondra — CPU Package 54 °C · GPU Core 48.3 °C"},
      {{{"t1", "CPU", "", 61.47}}, "Ondra — CPU 61.5 °C"},
      {{{"a", "Chipset", "", 40}, {"b", "SSD", "", 55}, {"c", "VRM", "", 55}}, "Ondra — SSD 55 °C · VRM 55 °C"},
      {{{"gpu-1", "CPU die", "", 70}, {"x", "Board", "", 30}, {"y", "Drive", "", 45}},
       "Ondra — CPU die 70 °C · Drive 45 °C"},
      {{{"g", "GPU Hot Spot", "LibreHardwareMonitor", 66.66}, {"z", "Ambient", "", 20}},
       "Ondra — GPU Hot Spot 66.7 °C · Ambient 20 °C"},
  };
  for (const Case& entry : cases) EXPECT_EQ(tray_temperature_tooltip(entry.sensors), entry.tooltip);
}

TEST(TrayTooltip, WritesAPointWhateverTheLocale) {
  testing::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no pt_BR locale and localedef could not build one";
  // Without this proof that the C library prints a comma, the checks below could pass under a
  // locale that writes a point anyway.
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 48.3);
  ASSERT_STREQ(printed, "48,3");  // the locale is in force
  EXPECT_EQ(tray_temperature_tooltip({{"cpu-0", "CPU Package", "", 54.04}, {"gpu-0", "GPU Core", "", 48.26}}),
            "Ondra — CPU Package 54 °C · GPU Core 48.3 °C");
  // Rounded to one decimal, -0.04 is a negative zero; neither its sign nor its decimal may appear.
  EXPECT_EQ(format_sensor_reading({"t", "Drive", "", -0.04}), "Drive 0 °C");
}

TEST_F(TrayTest, TooltipAndImageNeedTheIcon) {
  update_tray_tooltip(*app_, {{"cpu", "CPU", "", 50}});
  EXPECT_EQ(app_->tray_icon.tooltip, "Ondra — CPU 50 °C");

  ASSERT_TRUE(apply_tray_icon_theme(*app_, "dark").ok());
  EXPECT_EQ(app_->tray_icon.image->rgba, render_tray_icon(true).rgba);
  // The failure text stays set for the rest of the test, so the different error expected further
  // down shows that a missing icon is reported ahead of a refused image.
  app_->tray_icon.image_failure = "imagem recusada";
  EXPECT_EQ(apply_tray_icon_theme(*app_, "light").error(), "imagem recusada");

  app_->tray_icon.exists = false;
  // Earlier theme changes may have written to the log too; clearing it lets the exact comparison
  // cover one call.
  app_->host.log.clear();
  auto missing = apply_tray_icon_theme(*app_, "light");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "O ícone da bandeja ainda não está disponível.");
  // The two windows take the theme even though the call returns an error for the icon, so a
  // missing icon does not hold back the rest of the program.
  EXPECT_EQ(app_->host.log, (std::vector<std::string>{"theme main light", "theme tray-flyout light"}));
}

}  // namespace
}  // namespace ondra::shell
