#include "shell/tray.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "services/app_updates.hpp"
#include "shell/tray_image.hpp"
#include "shell/tray_preferences.hpp"
#include "shell/window_rules.hpp"

namespace ondra::shell {

namespace {

constexpr auto kTooltipInterval = std::chrono::seconds(60);
constexpr std::string_view kNoDevice = "Nenhum dispositivo encontrado";
constexpr std::string_view kOutputPrefix = "audio_out:";
constexpr std::string_view kInputPrefix = "audio_in:";

std::mutex sources_lock;
TraySources sources;

TraySources current_sources() {
  std::lock_guard lock(sources_lock);
  return sources;
}

TrayAudioDevices read_audio_devices() {
  auto list = current_sources().list_audio_devices;
  return list ? list() : TrayAudioDevices{};
}

TrayMenuItem item(std::string id, std::string label) {
  return {TrayMenuItem::Kind::item, std::move(id), std::move(label), true, false, {}};
}

TrayMenuItem separator() { return {TrayMenuItem::Kind::separator, "", "", true, false, {}}; }

TrayMenuItem device_submenu(std::string label, const std::vector<TrayAudioDevice>& devices, std::string_view prefix,
                            std::string none_id, const std::optional<std::string>& reason) {
  TrayMenuItem submenu{TrayMenuItem::Kind::submenu, "", std::move(label), true, false, {}};
  for (const TrayAudioDevice& device : devices) {
    submenu.children.push_back(
        {TrayMenuItem::Kind::check, std::string(prefix) + device.id, device.name, true, device.is_default, {}});
  }
  if (devices.empty()) {
    submenu.children.push_back(
        {TrayMenuItem::Kind::item, std::move(none_id), reason ? *reason : std::string(kNoDevice), false, false, {}});
  }
  return submenu;
}

void switch_audio_device(AppHandle& app, std::string_view direction, std::string_view device_id) {
  if (auto set_default = current_sources().set_default_audio_endpoint) set_default(direction, device_id);
  refresh_tray_menu(app);
  if (app.windows().has_window(kFlyoutWindow)) app.emit(kAudioChangedEvent, nullptr);
}

void flip_minimize_on_close(AppHandle& app) {
  (void)save_tray_preferences(!load_minimize_on_close());
  refresh_tray_menu(app);
}

bool upgrade_running() {
  if (auto running = current_sources().upgrade_running) return running();
  return services::upgrade_running();
}

// "Sair do Ondra" while an upgrade runs: the main window's close dialog says that the upgrade
// goes on without the program and lets the user quit anyway, so the menu never ends the
// program without that word.
// The same words as the page's close dialog, for a dialog of the window system's own.
constexpr std::string_view kUpgradeGoesOnTitle = "Uma atualização está em andamento.";
constexpr std::string_view kUpgradeGoesOnText =
    "Se você fechar o Ondra, o winget e o instalador continuarão até o fim por conta própria.";

void ask_natively_before_quitting(AppHandle& app) {
  app.windows().confirm_quit(kUpgradeGoesOnTitle, kUpgradeGoesOnText, [&app] { exit_application(app); });
}

// A main page that cannot ask (not loaded, frozen, stopped) leaves the word to a native dialog.
void exit_from_tray(AppHandle& app) {
  if (!upgrade_running()) return exit_application(app);
  (void)reveal_main_window(app);
  app.ask(kMainWindow, kCloseRequestedEvent, std::nullopt, kCloseAnswerBound,
          [&app] { ask_natively_before_quitting(app); });
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_cpu_sensor(const TraySensor& sensor) { return contains(core::to_lower_ascii(sensor.label), "cpu"); }

bool is_gpu_sensor(const TraySensor& sensor) {
  return sensor.id.starts_with("gpu-") || (contains(core::to_lower_ascii(sensor.label), "gpu") &&
                                           contains(core::to_lower_ascii(sensor.source), "hardwaremonitor"));
}

std::vector<const TraySensor*> choose_sensors(const std::vector<TraySensor>& sensors) {
  std::vector<const TraySensor*> chosen;
  auto cpu = std::find_if(sensors.begin(), sensors.end(), is_cpu_sensor);
  if (cpu != sensors.end()) chosen.push_back(&*cpu);
  for (const TraySensor& sensor : sensors) {
    if (is_gpu_sensor(sensor) && (chosen.empty() || sensor.id != chosen.front()->id)) {
      chosen.push_back(&sensor);
      break;
    }
  }
  if (chosen.size() < 2 && !sensors.empty()) {
    std::vector<const TraySensor*> hottest;
    for (const TraySensor& sensor : sensors) hottest.push_back(&sensor);
    std::stable_sort(hottest.begin(), hottest.end(),
                     [](const TraySensor* a, const TraySensor* b) { return a->celsius > b->celsius; });
    for (const TraySensor* sensor : hottest) {
      if (chosen.size() == 2) break;
      if (chosen.size() == 1 && sensor->id == chosen.front()->id) continue;
      chosen.push_back(sensor);
    }
  }
  return chosen;
}

std::vector<TraySensor> probe_sensors() {
  if (auto probe = current_sources().probe_sensors) return probe();
  return tray_sensors(monitor::probe_gpu_thermal().thermal_sensors);
}

void refresh_tooltip_forever(std::weak_ptr<AppHandle> weak_app) {
  for (;;) {
    std::this_thread::sleep_for(kTooltipInterval);
    const std::vector<TraySensor> sensors = probe_sensors();
    auto app = weak_app.lock();
    if (!app) return;
    update_tray_tooltip(*app, sensors);
  }
}

}  // namespace

void set_tray_sources(TraySources next) {
  std::lock_guard lock(sources_lock);
  sources = std::move(next);
}

TrayMenu build_tray_menu() {
  const TrayAudioDevices devices = read_audio_devices();
  const bool minimize_on_close = load_minimize_on_close();
  return {item("open_main", "Abrir aplicativo"),
          item("open_flyout", "Painel rápido"),
          separator(),
          device_submenu("Saída de áudio", devices.output, kOutputPrefix, "audio_out_none", devices.unavailable_reason),
          device_submenu("Entrada de áudio", devices.input, kInputPrefix, "audio_in_none", devices.unavailable_reason),
          separator(),
          {TrayMenuItem::Kind::check,
           "toggle_minimize_on_close",
           "Minimizar para a bandeja ao fechar",
           true,
           minimize_on_close,
           {}},
          separator(),
          item("exit", "Sair do Ondra")};
}

void refresh_tray_menu(AppHandle& app) {
  TrayHost& tray = app.tray();
  if (!tray.has_icon()) return;
  (void)tray.set_menu(build_tray_menu());
}

core::Status setup_tray(const AppHandlePtr& app) {
  const TrayMenu menu = build_tray_menu();
  const TrayImage image = render_tray_icon(false);
  if (auto created = app->tray().create_icon(kDefaultTrayTooltip, menu, &image); !created) return created;
  std::thread(refresh_tooltip_forever, std::weak_ptr<AppHandle>(app)).detach();
  return core::ok_status();
}

void on_tray_menu_event(AppHandle& app, std::string_view id) {
  if (id == "exit") return exit_from_tray(app);
  if (id == "open_main") return (void)reveal_main_window(app);
  if (id == "open_flyout") return (void)toggle_flyout_window(app);
  if (id == "toggle_minimize_on_close") return flip_minimize_on_close(app);
  if (id.starts_with(kOutputPrefix)) return switch_audio_device(app, "output", id.substr(kOutputPrefix.size()));
  if (id.starts_with(kInputPrefix)) return switch_audio_device(app, "input", id.substr(kInputPrefix.size()));
}

// A double click arrives as a click (press and release), then a second press that the window
// system reports as the double click, then that press's release. The first click has opened or
// closed the quick panel; the double click brings up the main window and closes the panel; the
// last release would open the panel again over it, so it is no click of its own. A new press
// starts a click of its own: a release that never reached the icon (a grab taken by the window
// just shown) leaves nothing pending.
void quit_with_upgrade_warning(AppHandle& app) {
  if (!upgrade_running()) return exit_application(app);
  ask_natively_before_quitting(app);
}

void on_tray_icon_event(AppHandle& app, TrayIconEvent event) {
  bool& ends_double_click = app.window_memory().double_click_release_pending;
  if (event == TrayIconEvent::left_pressed) ends_double_click = false;
  if (event == TrayIconEvent::left_click_released) {
    if (std::exchange(ends_double_click, false)) return;
    (void)toggle_flyout_window(app);
  }
  if (event == TrayIconEvent::left_double_click) {
    ends_double_click = true;
    (void)reveal_main_window(app);
  }
}

std::string format_sensor_reading(const TraySensor& sensor) {
  double rounded = core::round_one_decimal(sensor.celsius);
  if (rounded == 0) rounded = 0;  // -0.04 reads "0", not "-0"
  // to_chars, not printf: GTK sets the user's locale at start-up, and under pt_BR printf
  // would write "45,6".
  char number[400];
  const int decimals = rounded == std::trunc(rounded) ? 0 : 1;
  const auto written = std::to_chars(number, number + sizeof number, rounded, std::chars_format::fixed, decimals);
  const std::string_view digits(number, written.ec == std::errc() ? written.ptr - number : 0);
  return sensor.label + " " + std::string(digits) + " °C";
}

std::string tray_temperature_tooltip(const std::vector<TraySensor>& sensors) {
  const auto chosen = choose_sensors(sensors);
  if (chosen.empty()) return std::string(kDefaultTrayTooltip);
  std::string text = "Ondra — ";
  for (std::size_t i = 0; i < chosen.size(); ++i) text += (i ? " · " : "") + format_sensor_reading(*chosen[i]);
  return text;
}

void update_tray_tooltip(AppHandle& app, const std::vector<TraySensor>& sensors) {
  TrayHost& tray = app.tray();
  if (tray.has_icon()) (void)tray.set_tooltip(tray_temperature_tooltip(sensors));
}

std::vector<TraySensor> tray_sensors(const std::vector<monitor::ThermalSensor>& sensors) {
  std::vector<TraySensor> readings;
  readings.reserve(sensors.size());
  for (const auto& sensor : sensors) readings.push_back({sensor.id, sensor.label, sensor.source, sensor.celsius});
  return readings;
}

core::Status set_tray_icon_image(AppHandle& app, bool dark) {
  TrayHost& tray = app.tray();
  if (!tray.has_icon()) return core::fail(std::string(kTrayMissing));
  return tray.set_image(render_tray_icon(dark));
}

core::Status apply_tray_icon_theme(AppHandle& app, std::string_view theme) {
  const bool dark = is_dark_theme(theme);
  apply_window_theme(app, dark);
  return set_tray_icon_image(app, dark);
}

}  // namespace ondra::shell
