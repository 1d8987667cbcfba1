#!/usr/bin/env bash
# A page that does not start, and a web process that dies at launch, under a virtual display
# with an XEmbed notification area (trayer); checked through the program's state lines
# (ONDRA_SHELL_TRACE) and the X server's view:
#   - the first web process stopped (SIGSTOP) as soon as it appears: the page is started again
#     and the main window comes up with it;
#   - the page then frozen the same way: closing the main window still hides it to the tray;
#   - the first web process killed as soon as it appears: the program lives on (in place, if
#     WebKit ended it: the same process id, saying that it restarted) and draws its page.
# Exits 77 (skipped) when Xvfb, xwininfo or trayer is missing.
set -uo pipefail
program=$1
close_window=$2
export LC_ALL=C.UTF-8
. "$(dirname "$0")/desktop_session.sh"
require_tools "xvfb x11-utils trayer xdotool" Xvfb xwininfo trayer xdotool
start_desktop_session 1920x1080x24
start_trayer

map_state() { xwininfo -name "$1" 2>/dev/null | sed -n 's/.*Map State: *//p'; }

# Starts the program with its log in $work/<name>.log and sends a signal to its first web process.
start_and_signal_web_process() {
  log=$work/$1.log
  "$program" 2>"$log" >/dev/null &
  ondra=$!
  pids+=($ondra)
  signal_web_process "$ondra" "$2" || fail "no web process under the program"
}

# 1. The first page load stalls: its web process is stopped before it can answer.
start_and_signal_web_process stall STOP
wait_for_line "window main page did not start" 90 "$log" || fail "the stalled page was not noticed"
wait_for_line "window main page started" 120 "$log" || fail "the page started again did not start"
wait_for_line "window main mapped" 60 "$log" || fail "the main window did not come up"
wait_for_line "style-nonce main" 60 "$log" || fail "the main page was not drawn"
grep -q "restarting after a fatal error" "$log" && fail "a stalled page restarted the program"

# 2. The page freezes: a close request it cannot answer still hides the window to the tray.
wait_for_line "tray embedded" 60 "$log" || fail "the notification area did not embed the icon"
signal_web_process "$ondra" STOP || fail "no web process to freeze"
"$close_window" Ondra || fail "the main window could not be asked to close"
wait_for_line "page did not take the question" 30 "$log" || fail "the unanswered close request was not noticed"
wait_for_line "window main unmapped" 30 "$log" || fail "the main window was not hidden to the tray"
[ "$(map_state Ondra)" = "IsViewable" ] && fail "the X server still shows the main window"
kill -0 "$ondra" 2>/dev/null || fail "the program ended"
kill "$ondra"
wait "$ondra" 2>/dev/null

# 3. The first web process dies at launch.
start_and_signal_web_process killed KILL
wait_for_line "window main mapped" 120 "$log" || fail "the main window did not come up"
wait_for_line "style-nonce main" 60 "$log" || fail "the main page was not drawn"
kill -0 "$ondra" 2>/dev/null || fail "the program ended"
if grep -q "restarting after a fatal error" "$log"; then
  grep -q "window main says the program restarted" "$log" || fail "the restarted program did not say so"
fi
echo "PASS"
