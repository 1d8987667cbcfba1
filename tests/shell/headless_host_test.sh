#!/usr/bin/env bash
# Drives the real command table through ondra-cli as the page would.
set -u
cli="$1"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

# A request nested far past any stack is refused before it is parsed; the host goes on.
deep="{\"id\":8,\"cmd\":\"get_debug_mode\",\"args\":$(printf '%.0s[' $(seq 60000))$(printf '%.0s]' $(seq 60000))}"

replies=$(printf '%s\n' \
  '{"id":1,"cmd":"get_debug_mode"}' \
  '{"id":2,"cmd":"get_Debug_mode","args":{}}' \
  '{"id":3,"cmd":"set_debug_mode","args":{}}' \
  '{"id":4,"cmd":"terminate_process","args":{"id":-1}}' \
  '{"id":5,"cmd":"set_debug_mode","args":{"enabled":true}}' \
  '{"id":6,"cmd":"get_debug_log"}' \
  '{"id":7,"cmd":"get_current_window_label","window":"tray-flyout"}' \
  'not json' \
  "$deep" \
  '{"id":9,"cmd":"get_debug_mode"}' |
  LOCALAPPDATA="$data" "$cli")

failed=0
expect() {
  if ! grep -qF -- "$1" <<<"$replies"; then
    echo "missing reply: $1"
    failed=1
  fi
}
expect '{"id":1,"ok":true,"value":false}'
expect '{"id":2,"ok":false,"value":"Command get_Debug_mode not found"}'
expect '{"id":3,"ok":false,"value":"invalid args `enabled` for command `set_debug_mode`: command set_debug_mode missing required key enabled"}'
expect '{"id":4,"ok":false,"value":"invalid args `id` for command `terminate_process`: invalid value: integer `-1`, expected u32"}'
expect '{"id":5,"ok":true,"value":true}'
expect '"operation":"debug_mode_changed","category":"application","source":"native-backend","durationMs":0,"outcome":"ok","severity":"info","message":"Auditoria ativada pelo usuário"'
expect '{"id":7,"ok":true,"value":"tray-flyout"}'
expect '{"id":null,"ok":false'
expect '{"id":9,"ok":true,"value":true}'
[ "$(grep -c '"id":null,"ok":false' <<<"$replies")" = "2" ] || { echo "the deep request was not refused"; failed=1; }
[ "$(cat "$data/Ondra/debug-mode")" = "1" ] || { echo "debug-mode file not written"; failed=1; }
[ $failed -eq 0 ] || printf 'replies were:\n%s\n' "$replies"

# A start-up command waiting for a slow reg.exe holds no other command back: the debug mode's
# answer comes first. The fake reg.exe waits until that answer is in (bounded to a minute), so
# a debug mode held behind it would come after the start-up answer, however busy the machine.
# The input stays open until the slow answer is in, so the end of the input does not end the
# tool.
tools=$(mktemp -d)
trap 'rm -rf "$data" "$tools"' EXIT
gate=$tools/gate
printf '#!/bin/sh\ni=0\nwhile [ ! -e "%s" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n' "$gate" \
  >"$tools/reg.exe" && chmod +x "$tools/reg.exe"
coproc HOST { PATH="$tools:$PATH" LOCALAPPDATA="$data" exec "$cli"; }
host_pid=$HOST_PID
host_out=${HOST[0]}
printf '%s\n' '{"id":1,"cmd":"get_startup_registration"}' '{"id":2,"cmd":"get_debug_mode"}' >&"${HOST[1]}"
slow=""
while IFS= read -r -t 300 line <&"$host_out"; do
  slow+="$line"$'\n'
  [[ $line == *'"id":2,'* ]] && : >"$gate"
  [[ $line == *'"id":1,'* ]] && break
done
exec {HOST[1]}>&-
wait "$host_pid"
order=$(grep -o '"id":[12],' <<<"$slow" | tr -d '\n')
if [ "$order" != '"id":2,"id":1,' ]; then
  printf 'a slow reg.exe held another command back; replies were:\n%s\n' "$slow"
  failed=1
fi
exit $failed
