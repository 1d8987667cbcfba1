#!/usr/bin/env bash
# Starts the real desktop program under a virtual display with its main page offering a file
# for download (the test-only probe ONDRA_SHELL_PROBE_DOWNLOAD), and checks that the file
# lands whole in the user's downloads folder under a name not yet taken, the older file of
# that name untouched and no partial file left behind.
# Exits 77 (skipped) when Xvfb is missing.
set -uo pipefail
program=$1
if ! command -v Xvfb >/dev/null; then
  echo "SKIP: Xvfb is needed (apt-get install xvfb)"
  exit 77
fi

. "$(dirname "$0")/desktop_session.sh"
fail() {
  echo "FAIL: $*"
  [ -f "$work/program.log" ] && { echo "--- program.log"; cut -c1-400 "$work/program.log" | tail -40; }
  ls -la "$work/Downloads" 2>/dev/null
  exit 1
}
start_desktop_session 1280x800x24
export XDG_CONFIG_HOME="$work/config" HOME="$work/home"
export ONDRA_SHELL_PROBE_DOWNLOAD="../ondra-auditoria-probe.json"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$HOME" "$work/Downloads" && chmod 700 "$XDG_RUNTIME_DIR"
echo "XDG_DOWNLOAD_DIR=\"$work/Downloads\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"
echo "older" >"$work/Downloads/ondra-auditoria-probe.json"

"$program" --minimized-to-tray 2>"$work/program.log" >/dev/null &
pids+=($!)
for _ in $(seq 600); do
  grep -q "ondra-trace: download " "$work/program.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "download-probe main clicked" "$work/program.log" || fail "the page did not offer the file"
grep -q "ondra-trace: download saved $work/Downloads/ondra-auditoria-probe (1).json" "$work/program.log" ||
  fail "the download was not saved under a fresh name in the downloads folder"
[ "$(cat "$work/Downloads/ondra-auditoria-probe (1).json")" = '{"probe": true}' ] || fail "the saved file is not whole"
[ "$(cat "$work/Downloads/ondra-auditoria-probe.json")" = "older" ] || fail "the older file was replaced"
leftovers=$(find "$work" -name '*.part' -o -name '*.wkdownload' | wc -l)
[ "$leftovers" -eq 0 ] || fail "a partial file was left behind"
[ -e "$work/ondra-auditoria-probe.json" ] && fail "the page's name reached outside the downloads folder"
echo "PASS"
