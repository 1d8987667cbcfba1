#!/usr/bin/env bash
# The quick panel in the program's own window (WebKitGTK under a virtual display with an
# XEmbed notification area), at its fullest: a private PulseAudio daemon with six playing
# applications, five providers, the mixer open, in the light and the dark theme. The probe
# (quick_panel_probe_main.cpp running quick_panel_probe.js) measures the panel once the tray
# icon's click has shown it; the header, metrics and footer must lie inside the 390 × 740
# window and no row be cut. With ONDRA_QUICK_PANEL_SHOTS set to a folder, the window is also
# saved there as PNG (needs ImageMagick's import).
# Exits 77 (skipped) when Xvfb, trayer, xdotool or the PulseAudio daemon is missing.
set -uo pipefail
program=$1
# A user's desktop session has a UTF-8 locale, and the panel's title, the players' names and
# xdotool's search all need one: under an empty environment (CI's) GTK would leave the
# window's legacy name unset and paplay would refuse "Música".
export LC_ALL=C.UTF-8
here=$(cd "$(dirname "$0")" && pwd)
. "$here/desktop_session.sh"
require_tools "xvfb trayer xdotool pulseaudio pulseaudio-utils" Xvfb trayer xdotool pulseaudio pactl paplay
start_desktop_session 1920x1080x24

# The sound server: private socket, one null sink, six streams of silence.
pulse=$work/pulse
mkdir -p "$pulse"
export PULSE_SERVER="unix:$pulse/native" PULSE_RUNTIME_PATH="$pulse/runtime" PULSE_STATE_PATH="$pulse/state"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
  -L "module-native-protocol-unix socket=$pulse/native auth-anonymous=1" \
  -L "module-null-sink sink_name=ondra_a sink_properties=device.description=Saida_A" 2>"$work/pulse.log" &
pids+=($!)
for _ in $(seq 100); do pactl list short sinks 2>/dev/null | grep -q ondra_a && break; sleep 0.1; done
pactl list short sinks 2>/dev/null | grep -q ondra_a || { echo "SKIP: the PulseAudio daemon could not start here"; exit 77; }
# The mixer lists one entry per executable: six copies of paplay under six names.
mkdir -p "$work/players"
index=0
for name in "Navegador" "Música" "Chamada de vídeo" "Jogo com um nome bem comprido" "Leitor de vídeo" "Notificações"; do
  index=$((index + 1))
  cp "$(command -v paplay)" "$work/players/player-$index"
  "$work/players/player-$index" --raw --device=ondra_a --property=application.name="$name" /dev/zero &
  pids+=($!)
done

start_trayer

{ printf 'const measure = '; grep -v '^//' "$here/../../ui/e2e/quickPanelMeasure.js"; printf ';\n'; cat "$here/quick_panel_probe.js"; } >"$work/probe.js"
export ONDRA_QUICK_PANEL_PROBE=$work/probe.js

for theme in light dark; do
  log=$work/program-$theme.log
  rm -rf "$LOCALAPPDATA"
  ONDRA_QUICK_PANEL_THEME=$theme "$program" 2>"$log" >/dev/null &
  ondra=$!
  pids+=($ondra)
  wait_for_line "tray embedded" 60 "$log" || fail "the notification area did not embed the icon"
  # The main window shows itself once its page is ready; the panel is opened after that, so
  # the main window's arrival does not take the focus from it.
  wait_for_line "window main mapped" 90 "$log" || fail "the main window did not show"
  find_tray_area
  # Shown by the icon's click, and given the keyboard (no window manager does it here), so
  # the page takes itself to be in the foreground and reads the machine. A click made before
  # the notification area has placed the icon reaches nothing and is made again; each click is
  # awaited until the icon has seen it, as a second one would hide the panel again.
  clicks=$(grep -c "tray left click" "$log")
  for _ in $(seq 30); do
    xdotool mousemove "$click_x" "$click_y" click 1
    wait_for_line_count "tray left click" $((clicks + 1)) 10 "$log" && break
  done
  wait_for_line "window tray-flyout mapped" 60 "$log" || fail "a left click did not show the quick panel"
  # The shell notes the map when GTK asks for it; on a busy machine the X server may make the
  # window viewable a moment later.
  flyout=""
  for _ in $(seq 50); do
    flyout=$(xdotool search --onlyvisible --name "Painel Rápido" | head -1)
    [ -n "$flyout" ] && break
    sleep 0.2
  done
  [ -n "$flyout" ] || fail "no visible quick panel window"
  xdotool windowfocus "$flyout" 2>/dev/null
  wait_for_line "quick-panel-probe " 300 "$log" || fail "the probe did not answer"
  answer=$(sed -n 's/.*quick-panel-probe //p' "$log" | head -1)
  echo "$theme: $answer"
  case $answer in
    '{"cut":[]'*) ;;
    *) fail "the quick panel in the $theme theme: $answer" ;;
  esac
  grep -qF '"window":"390x740"' <<<"$answer" || fail "the page was not laid out in 390 × 740: $answer"
  if [ -n "${ONDRA_QUICK_PANEL_SHOTS:-}" ] && command -v import >/dev/null; then
    mkdir -p "$ONDRA_QUICK_PANEL_SHOTS"
    import -window "$flyout" "$ONDRA_QUICK_PANEL_SHOTS/quick-panel-desktop-$theme.png"
  fi
  kill "$ondra"
  wait "$ondra" 2>/dev/null
done
echo "PASS"
