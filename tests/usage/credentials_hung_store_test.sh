#!/bin/bash
# A Secret Service that takes requests and never answers (gnome-keyring-daemon stopped with
# SIGSTOP in a private D-Bus session): the key commands still answer, with the store's
# unavailable text, and the settings answer says no key is configured. `timeout` turns an
# unbounded wait into a failure: the store is given up once, within its 2 s bound, and the
# guard leaves a busy machine many times that for the host's start while staying below the
# 25 s after which D-Bus would give up by itself.
set -euo pipefail
cli="$1"
if [[ -z "${ONDRA_IN_TEST_BUS:-}" ]]; then
  command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null || exit 77
  exec env ONDRA_IN_TEST_BUS=1 dbus-run-session -- "$0" "$@"
fi
work="$(mktemp -d)"
daemon=""
cleanup() {
  if [[ -n "$daemon" ]]; then
    kill -CONT "$daemon" 2>/dev/null || true
    kill "$daemon" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export LOCALAPPDATA="$work/data" HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"
export https_proxy="http://127.0.0.1:9" HTTPS_PROXY="http://127.0.0.1:9" no_proxy="" NO_PROXY=""
mkdir -p "$HOME"
printf 'test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
daemon=$!
# Waits until this daemon owns the service's name, asked of the bus itself: a call to the
# service made before then would have D-Bus start a keyring of its own (activation), which
# takes the name, and ours would stop nothing that answers.
owner_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    sed -n 's/^ *uint32 //p'
}
for _ in $(seq 300); do
  [[ "$(owner_pid)" == "$daemon" ]] && break
  kill -0 "$daemon" 2>/dev/null || { echo "FAIL: the keyring daemon ended"; exit 1; }
  sleep 0.1
done
[[ "$(owner_pid)" == "$daemon" ]] || { echo "FAIL: the keyring daemon never took the service's name"; exit 1; }
kill -STOP "$daemon"
started=$(date +%s%N)
{
  printf '%s\n' '{"id":1,"cmd":"set_openrouter_api_key","args":{"apiKey":"sk-or-v1-hungstore0123456789abcdef"}}'
  printf '%s\n' '{"id":2,"cmd":"get_subscription_settings"}'
  printf '%s\n' '{"id":3,"cmd":"clear_opencode_go_api_key"}'
} | timeout 20 "$cli" > "$work/out.txt" || { echo "FAIL: the commands did not end"; cat "$work/out.txt"; exit 1; }
echo "hung store: three key commands answered in $(( ($(date +%s%N) - started) / 1000000 )) ms"
fail() { echo "FAIL: $*"; cat "$work/out.txt"; exit 1; }
grep -q '"id":1,"ok":false,"value":"O Credential Manager do Windows está indisponível."' "$work/out.txt" || fail "set"
grep -q '"id":2,"ok":true,"value":{"openrouterConfigured":false' "$work/out.txt" || fail "settings"
grep -q '"id":3,"ok":false,"value":"O Credential Manager do Windows está indisponível."' "$work/out.txt" || fail "clear"
echo ok
