#!/usr/bin/env bash
# Starts the desktop program (with its page probes, for the line that tells the page loaded)
# under a virtual display with an XEmbed notification area
# (trayer) and checks, through its test-only state lines (ONDRA_SHELL_TRACE):
#   - the tray icon is embedded; a left click shows the quick panel, whose page loads then, a
#     second click hides it;
#   - the tooltip is away while the quick panel or the menu is open, and back after;
#   - a double click ends with the main window shown and the quick panel closed;
#   - the right click opens the menu, and its last item, "Sair do Ondra", ends the program;
#   - without a notification area the program still runs and says so on standard error;
#   - with one, a normal start writes nothing on standard error but its state lines.
# Exits 77 (skipped) when Xvfb, trayer, xdotool or xwininfo is missing.
set -uo pipefail
program=$1
. "$(dirname "$0")/desktop_session.sh"
require_tools "xvfb trayer xdotool x11-utils" Xvfb trayer xdotool xwininfo
start_desktop_session 1920x1080x24

# 1. Without a notification area: the program runs on and says that there is no tray.
"$program" 2>"$work/bare.log" >/dev/null &
bare=$!
pids+=($bare)
wait_for_line "Sem tray icon: nenhuma área de notificação recebeu o ícone do Ondra." 60 "$work/bare.log" ||
  fail "no word on standard error about the missing notification area"
kill -0 "$bare" 2>/dev/null || fail "the program ended without a notification area"
kill "$bare" && wait "$bare" 2>/dev/null

# 2. With trayer at the lower right of the screen.
start_trayer
"$program" 2>"$work/tray.log" >/dev/null &
ondra=$!
pids+=($ondra)
log=$work/tray.log
wait_for_line "tray embedded" 60 "$log" || fail "the notification area did not embed the icon"
wait_for_line "style-nonce main" 90 "$log" || fail "the main page did not load"
# Showing the main window closes the quick panel: the clicks come once it is shown.
wait_for_line "window main mapped" 60 "$log" || fail "the main window was not shown"
grep -q "style-nonce tray-flyout" "$log" && fail "the hidden quick panel loaded its page before it was shown"
# A normal start writes nothing on standard error but its state lines.
grep -v '^ondra-trace: ' "$log" | grep -q . && fail "a normal start wrote more than its state lines"

find_tray_area
# A click made before the notification area has placed the icon reaches nothing and is made
# again; each is awaited until the icon has seen it, as a second one would hide the panel.
for _ in $(seq 30); do
  xdotool mousemove "$click_x" "$click_y" click 1
  wait_for_line_count "tray left click" 1 10 "$log" && break
done
wait_for_line "window tray-flyout mapped" 60 "$log" || fail "a left click did not show the quick panel"
wait_for_line "style-nonce tray-flyout" 60 "$log" || fail "the quick panel's page did not load when first shown"
wait_for_line "tray tooltip off" 60 "$log" || fail "the tooltip stays over the open quick panel"
# Apart by more than GTK's double-click time, so the second click is a click of its own.
sleep 0.5
xdotool mousemove "$click_x" "$click_y" click 1
wait_for_line "window tray-flyout unmapped" 60 "$log" || fail "a second left click did not hide the quick panel"
wait_for_line "tray tooltip on" 60 "$log" || fail "the tooltip did not come back once the quick panel closed"

# A double click brings up the main window and leaves the quick panel closed: its first click
# opens the panel, the double click closes it again, and the last release is no click. It comes
# later than GTK's triple-click time (twice the double-click time of 400 ms) after the click
# above, or its presses would be read as that click's double and triple click.
sleep 1
clicks_before=$(grep -c "tray left click" "$log")
mapped_before=$(grep -c "window tray-flyout mapped" "$log")
xdotool mousemove "$click_x" "$click_y" click --repeat 2 --delay 100 1
wait_for_line_count "tray left click" $((clicks_before + 2)) 60 "$log" || fail "the double click did not reach the icon"
last_click=$(grep -n "tray left click" "$log" | tail -1 | cut -d: -f1)
for _ in $(seq 600); do [ "$(wc -l <"$log")" -gt "$last_click" ] && break; sleep 0.1; done
panel_state=$(grep -o "window tray-flyout \(mapped\|unmapped\)" "$log" | tail -1)
[ "$panel_state" = "window tray-flyout unmapped" ] || fail "a double click left the quick panel open"
[ "$(grep -c "window tray-flyout mapped" "$log")" -le $((mapped_before + 1)) ] ||
  fail "the double click's last release opened the quick panel again"
[ "$(xwininfo -name Ondra 2>/dev/null | sed -n 's/.*Map State: *//p')" = "IsViewable" ] ||
  fail "a double click did not leave the main window shown"

# The menu keeps the tooltip away while it is open; Escape closes it. The shell notes the menu
# as it asks GTK for it, before the menu has taken the keyboard: keys sent until the menu
# answers them (a key that reached the main window instead does nothing there).
xdotool mousemove "$click_x" "$click_y" click 3
wait_for_line "tray menu shown" 60 "$log" || fail "a right click did not open the menu"
wait_for_line_count "tray tooltip off" 2 60 "$log" || fail "the tooltip stays over the open menu"
for _ in $(seq 20); do
  xdotool key Escape
  wait_for_line_count "tray tooltip on" 2 3 "$log" && break
done
wait_for_line_count "tray tooltip on" 2 60 "$log" || fail "the tooltip did not come back once the menu closed"

xdotool mousemove "$click_x" "$click_y" click 3
wait_for_line_count "tray menu shown" 2 60 "$log" || fail "a second right click did not open the menu"
# With nothing selected, Up selects the menu's last item: "Sair do Ondra".
for _ in $(seq 20); do
  xdotool key Up Return
  wait_for_line "tray menu exit" 3 "$log" && break
done
wait_for_line "tray menu exit" 60 "$log" || fail "the menu's last item is not the exit"
for _ in $(seq 600); do kill -0 "$ondra" 2>/dev/null || break; sleep 0.1; done
kill -0 "$ondra" 2>/dev/null && fail "\"Sair do Ondra\" did not end the program"
wait "$ondra"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
