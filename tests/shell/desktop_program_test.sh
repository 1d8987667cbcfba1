#!/usr/bin/env bash
# Starts the desktop program (built with probes in its pages: tests/shell/page_probes_main.cpp)
# under a virtual display and checks, through its state lines (ONDRA_SHELL_TRACE), the
# probes' lines and the X server's view of its windows:
#   - the main window is mapped only after the page has sent "frontend_ready";
#   - the back end loads no GL driver;
#   - each HTML answer carries the policy header, with a style nonce equal to the page's
#     style element, different between two loads; the policy is in force (a style element
#     without the nonce is refused) and events still reach the page;
#   - the hidden quick panel loads no page until it is first shown;
#   - the main window's icon is the embedded 32 x 32 mark;
#   - a malformed bridge message is refused with a JSON text, and an answer's keys reach
#     the page in the back end's order;
#   - "--minimized-to-tray" keeps the main window hidden;
#   - a remembered size larger than the screen is brought within it;
#   - a second start exits 0 without a window and the first shows its main window;
#   - a second start 0.1 s after an autostart start leaves the main window shown.
# Exits 77 (skipped) when Xvfb or xwininfo is missing.
set -uo pipefail
program=$1
if ! command -v Xvfb >/dev/null || ! command -v xwininfo >/dev/null; then
  echo "SKIP: Xvfb and xwininfo are needed (apt-get install xvfb x11-utils)"
  exit 77
fi

. "$(dirname "$0")/desktop_session.sh"
start_desktop_session 1920x1080x24

main_map_state() { xwininfo -name Ondra 2>/dev/null | sed -n 's/.*Map State: *//p'; }

# The shell notes the map when GTK asks for it; on a busy machine the X server may make the
# window viewable a moment later.
main_becomes_viewable() {
  for _ in $(seq 600); do
    [ "$(main_map_state)" = "IsViewable" ] && return 0
    sleep 0.1
  done
  return 1
}

start_program() {  # name, arguments...
  local name=$1
  shift
  "$program" "$@" 2>"$work/$name.log" >/dev/null &
  pids+=($!)
  last_pid=$!
}

# 1. A plain start: the main window appears once the page is ready, at its remembered size.
mkdir -p "$LOCALAPPDATA/Ondra"
echo '{"main": {"width": 1000, "height": 700, "maximized": false}}' >"$LOCALAPPDATA/Ondra/.window-state.json"
start_program plain
log=$work/plain.log
wait_for_line "command frontend_ready from main" 60 "$log" || fail "the page never sent frontend_ready"
wait_for_line "window main mapped" 60 "$log" || fail "the main window was not shown after frontend_ready"
ready_line=$(grep -n "command frontend_ready from main" "$log" | head -1 | cut -d: -f1)
mapped_line=$(grep -n "window main mapped" "$log" | head -1 | cut -d: -f1)
[ "$mapped_line" -gt "$ready_line" ] || fail "the main window was mapped before frontend_ready"
main_becomes_viewable || fail "the X server does not show the main window"
# The back end draws no GL of its own and asks WebKit for shared-memory frames, so it never
# loads a GL driver (with software rendering that would bring all of LLVM).
grep -q "/dri/" "/proc/$last_pid/maps" && fail "the back end loaded a GL driver: $(grep -o '/[^ ]*/dri/[^ ]*' "/proc/$last_pid/maps" | head -1)"
size=$(xwininfo -name Ondra | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$size" = "1000x700" ] || fail "the main window is $size, not its remembered 1000x700"
# Its icon is the embedded 32 x 32 image of the mark alone: width, height, then 1,024 ARGB
# pixels, the one at (6, 15) on the outline's left edge opaque slate (#3d5265).
icon=$(xprop -name Ondra -notype -f _NET_WM_ICON 32c ' = $0+\n' _NET_WM_ICON | sed 's/^[^=]*= //' | tr -d ' ' | tr ',' '\n')
[ "$(echo "$icon" | wc -l)" -eq 1026 ] && [ "$(echo "$icon" | head -2 | tr '\n' ' ')" = "32 32 " ] ||
  fail "the main window's icon is not one 32 x 32 image"
[ "$(echo "$icon" | sed -n "$((2 + 15 * 32 + 6 + 1))p")" = "$((0xff3d5265))" ] || fail "the main window's icon is not the mark"

wait_for_line "style-nonce main" 60 "$log" || fail "the main page did not load"
served=$(grep "served /index.html 200 csp=" "$log")
[ -n "$served" ] || fail "the main window did not load /index.html"
echo "$served" | grep -qv "script-src 'self'" && fail "a policy lacks script-src 'self'"
echo "$served" | grep -qv "style-src 'self' 'unsafe-inline' 'nonce-[0-9]*'" && fail "a policy lacks the style nonce"
main_nonce=$(sed -n 's/.*style-nonce main \([0-9]*\)$/\1/p' "$log" | head -1)
[ -n "$main_nonce" ] || fail "the page's style element has no nonce"
echo "$served" | grep -q "'nonce-$main_nonce'" || fail "the main page's nonce is not in a policy header"
wait_for_line "style-policy main" 60 "$log" || fail "the policy probe did not run"
grep -q "style-policy main enforced" "$log" || fail "the page's policy is not in force: a style without the nonce applied"
wait_for_line "bridge-probe main" 60 "$log" || fail "the bridge probe did not run"
probe=$(grep -F 'bridge-probe main ' "$log")
grep -qF 'text {"ok":false,"value":"unknown bridge message kind"}' <<<"$probe" ||
  fail "a malformed bridge message was not refused with a JSON text"
grep -qF ' keys enabled,sessionStartedUnixMs,entryCount,retentionLimit,applicationVersion,platform,persistence,dataResidency' \
  <<<"$probe" || fail "an answer's keys did not reach the page in the back end's order"
wait_for_line "event ondra://foreground-changed main done" 60 "$log" || fail "no event reached the main page"
grep -q "event .* failed" "$log" && fail "an event was refused by the page"
grep -q "served .* tray-flyout\|style-nonce tray-flyout\|window tray-flyout page requested" "$log" &&
  fail "the hidden quick panel loaded its page"
kill "$last_pid"
wait "$last_pid" 2>/dev/null

# 2. Started to the tray: the page gets ready and the main window stays hidden. Its
#    remembered size is one no screen can show, which must not carry over as it is.
echo '{"main": {"width": 100000, "height": 100000, "maximized": false}}' >"$LOCALAPPDATA/Ondra/.window-state.json"
start_program tray --minimized-to-tray
first_pid=$last_pid
log=$work/tray.log
wait_for_line "command frontend_ready from main" 60 "$log" || fail "the page never sent frontend_ready"
wait_for_line "style-nonce main" 60 "$log" || fail "the main page did not load"
tray_nonce=$(sed -n 's/.*style-nonce main \([0-9]*\)$/\1/p' "$log" | head -1)
[ "$tray_nonce" != "$main_nonce" ] || fail "two loads of the page carried the same nonce"
[ "$(main_map_state)" = "IsViewable" ] && fail "the X server shows the hidden main window"

# 3. A second start asks the first for its window and ends at once with 0.
start_program second
second_pid=$last_pid
for _ in $(seq 600); do kill -0 "$second_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$second_pid" 2>/dev/null && fail "the second start did not end"
wait "$second_pid"
code=$?
[ "$code" -eq 0 ] || fail "the second start ended with $code"
grep -q "served " "$work/second.log" && fail "the second start loaded a page"
wait_for_line "window main mapped" 60 "$log" || fail "the first instance did not show its main window"
# The page's readiness, long handled, did not show the window: its first map is the one the
# second start asked for.
request_line=$(grep -n "instance request: show main" "$log" | head -1 | cut -d: -f1)
mapped_line=$(grep -n "window main mapped" "$log" | head -1 | cut -d: -f1)
[ -n "$request_line" ] && [ "$mapped_line" -gt "$request_line" ] || fail "--minimized-to-tray showed the main window"
main_becomes_viewable || fail "the X server does not show the restored main window"
size=$(xwininfo -name Ondra | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "${size%x*}" -le 1920 ] && [ "${size#*x}" -le 1080 ] || fail "the main window is $size, larger than the screen"
kill -0 "$first_pid" 2>/dev/null || fail "the first instance ended"
kill "$first_pid"
wait "$first_pid" 2>/dev/null

# 4. A later start while the first is still setting up (as when the autostart entry and the
#    user both start it): its request waits for the first one's loop, so the main window ends
#    shown and stays shown, whatever the set-up did meanwhile. The later start comes once the
#    first holds the instance, at once or 0.1 s after: the gap is the scenario's, not a wait.
for round in 1 2 3 4 5 6; do
  start_program "early-$round" --minimized-to-tray
  first_pid=$last_pid
  log=$work/early-$round.log
  wait_for_line "ondra-trace: started" 60 "$log" || fail "round $round: the first start did not take the instance"
  [ "$round" -gt 3 ] && sleep 0.1
  start_program "early-second-$round"
  second_pid=$last_pid
  for _ in $(seq 600); do kill -0 "$second_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$second_pid" 2>/dev/null && fail "round $round: the later start did not end"
  wait "$second_pid"
  code=$?
  [ "$code" -eq 0 ] || fail "round $round: the later start ended with $code"
  wait_for_line "instance request: show main" 60 "$log" || fail "round $round: the request never reached the loop"
  wait_for_line "window main mapped" 30 "$log" || fail "round $round: the main window was not shown"
  # Once the page has said it is ready (and the main thread written a line after it), the
  # set-up, the request and the page's own start have all had their say.
  wait_for_line "command frontend_ready from main" 60 "$log" || fail "round $round: the page never sent frontend_ready"
  ready_line=$(grep -n "command frontend_ready from main" "$log" | head -1 | cut -d: -f1)
  for _ in $(seq 600); do [ "$(wc -l <"$log")" -gt "$ready_line" ] && break; sleep 0.1; done
  grep -q "window main unmapped" "$log" && fail "round $round: the main window was shown and hidden again"
  [ "$(main_map_state)" = "IsViewable" ] || fail "round $round: the X server does not show the main window"
  kill "$first_pid"
  wait "$first_pid" 2>/dev/null
done

echo "PASS"
