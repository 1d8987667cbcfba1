#!/usr/bin/env bash
# libcurl, libpulse and libsecret, with the dozens of libraries each brings, are opened when
# their feature is first used: no program lists them as needed, a trivial command loads none
# of them, and a command that sends a request, reaches the sound server or reads the keyring
# loads its own.
# Usage: lazy_libraries_test.sh <ondra-cli> [<other program>...]
set -u
cli="$1"
lazy='libcurl|libpulse|libsecret'
failed=0

for program in "$@"; do
  needed=$(readelf -d "$program" | grep -E "NEEDED.*\[($lazy)")
  [ -z "$needed" ] || { printf '%s lists as needed:\n%s\n' "$program" "$needed"; failed=1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Codex's sign-in, so that its probe sends a request; every request goes to a closed port,
# the sound server and the session bus are sockets that do not exist.
mkdir -p "$work/codex" "$work/home" "$work/data"
printf '{"tokens":{"access_token":"token-de-teste"}}\n' >"$work/codex/auth.json"

# The lazily opened libraries that ondra-cli itself (not a tool it starts) loaded while
# answering `request`, one per line. With `awaited`, the host is kept running after its answer
# until that library is loaded (up to 30 s): a quota refresh may answer its placeholder first
# and send its requests a moment later.
loaded_by() {
  local awaited=${2:-}
  rm -f "$work"/ld.*
  coproc CLI { exec env HOME="$work/home" LOCALAPPDATA="$work/data" CODEX_HOME="$work/codex" \
    https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 no_proxy= NO_PROXY= \
    PULSE_SERVER="unix:$work/no-sound-server" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
    LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" "$cli" 2>/dev/null; }
  local pid=$CLI_PID line answered=0
  printf '%s\n' "$1" >&"${CLI[1]}"
  # The input stays open until the answer is in: its end would end the host before it.
  while IFS= read -r -t 60 line <&"${CLI[0]}"; do
    if [[ $line == *'"id":1,'* ]]; then
      answered=1
      break
    fi
  done
  if [ -n "$awaited" ]; then
    for _ in $(seq 300); do
      grep -qE "file=$awaited" "$work/ld.$pid" 2>/dev/null && break
      sleep 0.1
    done
  fi
  exec {CLI[1]}>&-
  wait "$pid"
  [ $answered -eq 1 ] || echo "no answer to $1" >&2
  grep -ohE "file=($lazy)[^ ;]*" "$work/ld.$pid" 2>/dev/null | sed 's/^file=//' | sort -u
}

check() {
  local request="$1" expected="$2" found
  found=$(loaded_by "$request" "$expected")
  if [ -z "$expected" ]; then
    [ -z "$found" ] || { printf '%s loaded:\n%s\n' "$request" "$found"; failed=1; }
  elif ! grep -q "^$expected" <<<"$found"; then
    printf '%s did not load %s; it loaded: %s\n' "$request" "$expected" "${found:-nothing}"
    failed=1
  fi
}

check '{"id":1,"cmd":"get_debug_mode"}' ''
check '{"id":1,"cmd":"get_subscription_usage","args":{"forceRefresh":true}}' 'libcurl.so'
check '{"id":1,"cmd":"get_audio_devices"}' 'libpulse.so'
check '{"id":1,"cmd":"get_subscription_settings"}' 'libsecret-1.so'
exit $failed
