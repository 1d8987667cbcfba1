#pragma once
// The notification-area icon "main-tray": its menu (open either window, the default audio
// devices, the close preference, exit), its clicks, its tooltip with up to two temperatures
// refreshed by a thread every 60 s, and its light or dark image.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "monitor/performance.hpp"
#include "shell/app_handle.hpp"
#include "shell/tray_host.hpp"

namespace ondra::shell {

inline constexpr std::string_view kDefaultTrayTooltip = "Ondra — Windows Observability";
inline constexpr core::PageEvent<std::nullptr_t> kAudioChangedEvent{"ondra://audio-changed"};
inline constexpr std::string_view kTrayMissing = "O ícone da bandeja ainda não está disponível.";

struct TrayAudioDevice {
  std::string id;
  std::string name;
  bool is_default = false;
};

// The default-device choices as the audio facility lists them; a reason when it could not.
struct TrayAudioDevices {
  std::vector<TrayAudioDevice> output;
  std::vector<TrayAudioDevice> input;
  std::optional<std::string> unavailable_reason;
};

struct TraySensor {
  std::string id;
  std::string label;
  std::string source;
  double celsius = 0;
};

// What the tray reads from the audio and temperature facilities. Until the audio is given,
// the menu lists no devices; without a sensor probe, the tooltip thread runs the machine's
// graphics and temperature probe.
struct TraySources {
  std::function<TrayAudioDevices()> list_audio_devices;
  // Direction "output" or "input"; its answer is not used by the tray.
  std::function<void(std::string_view direction, std::string_view device_id)> set_default_audio_endpoint;
  std::function<std::vector<TraySensor>()> probe_sensors;
  // Whether a package upgrade runs now; empty: the services' own answer.
  std::function<bool()> upgrade_running;
};
void set_tray_sources(TraySources sources);

// Creates the icon with the light image and starts the tooltip thread; a failure text when
// the window system has no icon for the program.
core::Status setup_tray(const AppHandlePtr& app);

TrayMenu build_tray_menu();
// Rebuilds the menu on the icon, when there is one; failures are ignored.
void refresh_tray_menu(AppHandle& app);

void on_tray_menu_event(AppHandle& app, std::string_view id);

// Quits; while an upgrade runs, only once the user has said so in a native dialog that says
// the upgrade goes on without the program.
void quit_with_upgrade_warning(AppHandle& app);
void on_tray_icon_event(AppHandle& app, TrayIconEvent event);

std::string format_sensor_reading(const TraySensor& sensor);
// The program's name with up to two readings: the CPU's, the GPU's, else the hottest.
std::string tray_temperature_tooltip(const std::vector<TraySensor>& sensors);

// Sets the tooltip from `sensors` when the icon exists; failures are ignored.
void update_tray_tooltip(AppHandle& app, const std::vector<TraySensor>& sensors);

// The temperature readings of a graphics and temperature probe, as the tooltip reads them.
std::vector<TraySensor> tray_sensors(const std::vector<monitor::ThermalSensor>& sensors);

// "set_tray_icon_theme": both windows get the look, then the icon its image.
core::Status apply_tray_icon_theme(AppHandle& app, std::string_view theme);
core::Status set_tray_icon_image(AppHandle& app, bool dark);

}  // namespace ondra::shell
