#!/usr/bin/env bash
# A page past its reload limit, under a virtual display without a notification area; checked
# through the program's state lines (ONDRA_SHELL_TRACE) and the X server's view:
#   - its web process killed each time it has drawn the page, until the page is past its
#     reload limit: the main window shows its own message, not a frozen page;
#   - the message's button loads the page again, and it is drawn;
#   - the page then frozen: closing the main window, with no tray to hide in, ends the program
#     with 0.
# Exits 77 (skipped) when Xvfb, xwininfo or xdotool is missing.
set -uo pipefail
program=$1
close_window=$2
export LC_ALL=C.UTF-8
. "$(dirname "$0")/desktop_session.sh"
require_tools "xvfb x11-utils xdotool" Xvfb xwininfo xdotool
start_desktop_session 1920x1080x24

map_state() { xwininfo -name "$1" 2>/dev/null | sed -n 's/.*Map State: *//p'; }

log=$work/stopped.log
"$program" 2>"$log" >/dev/null &
ondra=$!
pids+=($ondra)
# Each load is ended once drawn until the page is past its limit; a start that stalls on
# its own under load (the watch starts it again) counts too.
web=""
for round in $(seq 8); do
  until=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$until" ]; do
    grep -q "window main page stopped" "$log" && break 2
    [ "$(grep -c "style-nonce main" "$log")" -ge "$round" ] && break
    sleep 0.1
  done
  [ "$(grep -c "style-nonce main" "$log")" -ge "$round" ] || fail "the main page was not drawn ($round)"
  signal_web_process "$ondra" KILL "$web" || fail "no web process under the program ($round)"
  web=$signalled
  wait_for_line_count "window main web process ended" "$round" 60 "$log" || fail "the end was not heard ($round)"
done
wait_for_line "window main page stopped" 90 "$log" || fail "the page past its limit was not given up"
[ "$(map_state Ondra)" = "IsViewable" ] || fail "the X server does not show the main window's message"
drawn=$(grep -c "style-nonce main" "$log")

# The button is the message's one control: the keyboard reaches it.
main_window=$(xdotool search --name '^Ondra$' | head -1)
[ -n "$main_window" ] || fail "the main window could not be found"
for _ in $(seq 30); do
  xdotool windowfocus --sync "$main_window" key Tab key space 2>/dev/null
  wait_for_line "window main page loading again at the user's word" 5 "$log" && break
done
grep -q "window main page loading again at the user's word" "$log" || fail "the button did not load the page again"
wait_for_line_count "style-nonce main" $((drawn + 1)) 120 "$log" || fail "the page loaded again was not drawn"

signal_web_process "$ondra" STOP || fail "no web process to freeze"
"$close_window" Ondra || fail "the main window could not be asked to close"
for _ in $(seq 300); do kill -0 "$ondra" 2>/dev/null || break; sleep 0.1; done
kill -0 "$ondra" 2>/dev/null && fail "closing the window whose page does not answer did not end the program"
wait "$ondra"
code=$?
[ "$code" -eq 0 ] || fail "the program ended with $code"
grep -q "page did not take the question" "$log" || fail "the unanswered close request was not noticed"
echo "PASS"
