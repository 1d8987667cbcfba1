#!/usr/bin/env bash
# Ends the web process that draws the program's pages (a child of the program, ended by its
# own id) under a virtual display with an XEmbed notification area (trayer), and checks
# through the program's state lines (ONDRA_SHELL_TRACE) and the X server's view:
#   - a shown main window and an open quick panel stay shown and draw their pages again;
#     the tray icon's clicks still close and open the panel after;
#   - a main window hidden to the tray stays hidden while its page comes back;
#   - a later start and a tray click right after the process ended bring their windows up.
# With ONDRA_RECOVERY_SHOTS set to a folder, the screen is saved there as PNG after each
# recovery (needs ImageMagick's import).
# Exits 77 (skipped) when Xvfb, xwininfo, trayer or xdotool is missing.
set -uo pipefail
program=$1
export LC_ALL=C.UTF-8
. "$(dirname "$0")/desktop_session.sh"
require_tools "xvfb x11-utils trayer xdotool" Xvfb xwininfo trayer xdotool
start_desktop_session 1920x1080x24

map_state() { xwininfo -name "$1" 2>/dev/null | sed -n 's/.*Map State: *//p'; }

# Ends the program's web process, once it is running; answers its id.
end_web_process() {
  local parent=$1 web=""
  for _ in $(seq 300); do
    web=$(web_process_of "$parent" | head -1)
    [ -n "$web" ] && break
    sleep 0.1
  done
  [ -n "$web" ] || fail "no web process under the program $parent"
  kill -KILL "$web"
  echo "$web"
}

# Waits for the $2-th line matching $1 in $3 and then for any line after it: the main thread
# wrote that later line once the matched step's own work was done.
wait_past_line() {
  local pattern=$1 nth=$2 log=$3 at
  wait_for_line_count "$pattern" "$nth" 60 "$log" || return 1
  at=$(grep -n -- "$pattern" "$log" | sed -n "${nth}p" | cut -d: -f1)
  for _ in $(seq 600); do
    [ "$(wc -l <"$log")" -gt "$at" ] && return 0
    sleep 0.1
  done
  return 1
}

# Lines after the $2-th match of $1 in $3.
lines_after() { sed -n "$(($(grep -n -- "$1" "$3" | sed -n "${2}p" | cut -d: -f1) + 1)),\$p" "$3"; }

shot() {
  [ -n "${ONDRA_RECOVERY_SHOTS:-}" ] && command -v import >/dev/null || return 0
  mkdir -p "$ONDRA_RECOVERY_SHOTS"
  import -window root "$ONDRA_RECOVERY_SHOTS/page-recovery-$1.png"
}

start_trayer

# A click the icon has not seen (a busy X server or notification area can lose one) is made
# again, once the icon has had its time to answer: a second seen click would undo the first.
click_tray() {
  local seen
  seen=$(grep -c "tray left click" "$log" 2>/dev/null)
  for _ in $(seq 10); do
    find_tray_area
    xdotool mousemove "$click_x" "$click_y" click 1
    wait_for_line_count "tray left click" $((seen + 1)) 10 "$log" && return 0
  done
}

# 1. Shown main window with the quick panel open over it.
log=$work/shown.log
"$program" 2>"$log" >/dev/null &
ondra=$!
pids+=($ondra)
wait_for_line "tray embedded" 60 "$log" || fail "the notification area did not embed the icon"
wait_for_line "window main mapped" 90 "$log" || fail "the main window was not shown"
wait_for_line "style-nonce main" 60 "$log" || fail "the main page did not load"
click_tray
wait_for_line "window tray-flyout mapped" 30 "$log" || fail "a left click did not show the quick panel"
wait_for_line "style-nonce tray-flyout" 60 "$log" || fail "the quick panel's page did not load"

end_web_process "$ondra" >/dev/null
wait_for_line "window main web process ended" 30 "$log" || fail "the shell did not hear that the web process ended"
wait_for_line "window tray-flyout web process ended" 30 "$log" || fail "the quick panel's view did not hear it"
wait_for_line_count "style-nonce main" 2 90 "$log" || fail "the main page was not drawn again"
wait_for_line_count "style-nonce tray-flyout" 2 90 "$log" || fail "the quick panel's page was not drawn again"
wait_past_line "command frontend_ready from main" 2 "$log" || fail "the page that came back did not say it was ready"
lines_after "window main web process ended" 1 "$log" | grep -q "window .* unmapped" &&
  fail "a window was hidden while its page came back"
[ "$(map_state Ondra)" = "IsViewable" ] || fail "the X server no longer shows the main window"
[ "$(map_state "Ondra — Painel Rápido")" = "IsViewable" ] || fail "the X server no longer shows the quick panel"
shot shown
click_tray
wait_for_line "window tray-flyout unmapped" 30 "$log" || fail "a click after the recovery did not close the quick panel"
# Apart by more than GTK's double-click time, so the second click is a click of its own.
sleep 0.5
click_tray
wait_for_line_count "window tray-flyout mapped" 2 30 "$log" || fail "a click after the recovery did not open the quick panel"
kill "$ondra"
wait "$ondra" 2>/dev/null

# 2. Started to the tray: the page comes back and the main window stays hidden.
log=$work/hidden.log
"$program" --minimized-to-tray 2>"$log" >/dev/null &
ondra=$!
pids+=($ondra)
wait_for_line "tray embedded" 60 "$log" || fail "the notification area did not embed the icon"
wait_past_line "command frontend_ready from main" 1 "$log" || fail "the page never sent frontend_ready"
end_web_process "$ondra" >/dev/null
wait_for_line "window main web process ended" 30 "$log" || fail "the shell did not hear that the web process ended"
wait_for_line_count "style-nonce main" 2 90 "$log" || fail "the hidden main page was not loaded again"
wait_past_line "command frontend_ready from main" 2 "$log" || fail "the page that came back did not say it was ready"
grep -q "window main mapped" "$log" && fail "the page's return showed the hidden main window"
[ "$(map_state Ondra)" = "IsViewable" ] && fail "the X server shows the hidden main window"

# 3. Right after the process ends, a later start brings the main window up and a tray click
#    opens the quick panel (its page had never loaded); both draw their pages.
end_web_process "$ondra" >/dev/null
"$program" 2>"$work/second.log" >/dev/null &
second=$!
pids+=($second)
click_tray
wait "$second"
[ $? -eq 0 ] || fail "the later start did not end with 0"
wait_for_line "window main mapped" 30 "$log" || fail "the later start did not bring the main window up"
wait_for_line "window tray-flyout mapped" 60 "$log" || fail "the tray click did not open the quick panel"
wait_for_line_count "style-nonce main" 3 90 "$log" || fail "the main page was not drawn again"
wait_for_line "style-nonce tray-flyout" 90 "$log" || fail "the quick panel's page was not drawn"
[ "$(map_state Ondra)" = "IsViewable" ] || fail "the X server does not show the main window"
shot hidden-then-shown
kill -0 "$ondra" 2>/dev/null || fail "the program ended"
echo "PASS"
