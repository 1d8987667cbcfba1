#!/bin/bash
# The API-key commands against a real Secret Service: gnome-keyring-daemon in a private D-Bus
# session that this script starts (dbus-run-session ends the bus and the daemon with it).
# Checks the key lands in the keyring, reads back masked, and appears in no output or file.
set -euo pipefail
cli="$1"
if [[ -z "${ONDRA_IN_TEST_BUS:-}" ]]; then
  command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null || exit 77
  exec env ONDRA_IN_TEST_BUS=1 dbus-run-session -- "$0" "$@"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LOCALAPPDATA="$work/data" HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"
# The refresh's requests go to a closed local port, never to the provider with the test key.
export https_proxy="http://127.0.0.1:9" HTTPS_PROXY="http://127.0.0.1:9" no_proxy="" NO_PROXY=""
mkdir -p "$HOME"
printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
key='sk-or-v1-integration0123456789SEEDED'
# A refresh still running when the input ends must not crash the program's exit.
for _ in 1 2 3 4 5 6 7 8; do
  printf '%s\n' '{"id":9,"cmd":"get_subscription_usage","args":{"forceRefresh":true}}' | "$cli" >/dev/null ||
    { echo "FAIL: the exit during a refresh"; exit 1; }
done
# Commands run at the same time, so each step that must see the one before is its own run.
printf '%s\n' '{"id":1,"cmd":"get_subscription_settings"}' | "$cli" > "$work/before.txt"
{
  printf '{"id":2,"cmd":"set_openrouter_api_key","args":{"apiKey":"  %s\\n"}}\n' "$key"
  printf '%s\n' '{"id":3,"cmd":"get_subscription_usage","args":{"forceRefresh":true}}'
  printf '%s\n' '{"id":4,"cmd":"set_opencode_go_api_key","args":{"apiKey":"sk-short"}}'
  # A NUL would end the secret early in the keyring: refused, nothing stored.
  printf '%s\n' '{"id":5,"cmd":"set_opencode_go_api_key","args":{"apiKey":"sk-0123456789abcdefgh\u0000tail"}}'
} | "$cli" > "$work/out.txt"
fail() { echo "FAIL: $*"; cat "$work/out.txt"; exit 1; }
grep -q '"id":1,"ok":true,"value":{"openrouterConfigured":false,"openrouterMasked":null' "$work/before.txt" || fail "settings before"
grep -q '"id":2,"ok":true,"value":{"openrouterConfigured":true,"openrouterMasked":"••••••••EDED"' "$work/out.txt" || fail "masked key"
grep -q '"id":4,"ok":false,"value":"Informe uma chave OpenCode Go válida (sk-…)."' "$work/out.txt" || fail "format message"
grep -q '"id":5,"ok":false,"value":"Informe uma chave OpenCode Go válida (sk-…)."' "$work/out.txt" || fail "NUL in a key"
if secret-tool lookup service Ondra username opencode-go-api-key >/dev/null; then fail "a cut key was stored"; fi
[[ "$(secret-tool lookup service Ondra username openrouter-api-key)" == "$key" ]] || fail "key not in the keyring"
if grep -rqF "integration0123456789" "$work/out.txt" "$work/data"; then fail "the key leaked"; fi
printf '%s\n' '{"id":6,"cmd":"clear_openrouter_api_key"}' | "$cli" > "$work/out.txt"
grep -q '"id":6,"ok":true,"value":{"openrouterConfigured":false' "$work/out.txt" || fail "clear"
if secret-tool lookup service Ondra username openrouter-api-key >/dev/null; then fail "key still stored"; fi
echo ok
