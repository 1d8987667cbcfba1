#!/bin/bash
# The OpenRouter card through ondra-cli says what the key store did: without a session bus,
# with the keyring locked, and (the key read) a refused connection, never "no key configured".
# gnome-keyring-daemon runs in a private D-Bus session that this script starts.
set -euo pipefail
cli="$1"
if [[ -z "${ONDRA_IN_TEST_BUS:-}" ]]; then
  command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null &&
    command -v secret-tool >/dev/null && command -v gdbus >/dev/null || exit 77
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  export ONDRA_TEST_WORK="$work" HOME="$work/home" LOCALAPPDATA="$work/data" XDG_DATA_HOME="$work/home/.local/share"
  # The refresh's requests go to a closed local port, never to a provider.
  export https_proxy="http://127.0.0.1:9" HTTPS_PROXY="http://127.0.0.1:9" no_proxy="" NO_PROXY=""
  mkdir -p "$HOME"
  env -u DBUS_SESSION_BUS_ADDRESS python3 "$(dirname "$0")/refresh_once.py" "$cli" openrouter > "$work/no-bus.txt"
  grep -qx 'O Credential Manager do Windows não pode ser lido sem uma sessão de usuário ativa.' "$work/no-bus.txt" ||
    { echo "FAIL: without a session bus: $(cat "$work/no-bus.txt")"; exit 1; }
  ONDRA_IN_TEST_BUS=1 dbus-run-session -- "$0" "$@"
  exit
fi
work="$ONDRA_TEST_WORK"
printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
printf 'sk-or-v1-integration0123456789STATES' | secret-tool store --label=k service Ondra username openrouter-api-key
check() {
  python3 "$(dirname "$0")/refresh_once.py" "$cli" openrouter > "$work/reason.txt"
  grep -qx "$2" "$work/reason.txt" || { echo "FAIL: $1: $(cat "$work/reason.txt")"; exit 1; }
}
check "key read, connection refused" 'Não foi possível conectar à fonte oficial.'
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
  --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" >/dev/null
check "keyring locked" 'O Credential Manager do Windows está bloqueado; desbloqueie-o e atualize as cotas.'
if grep -rqF "integration0123456789" "$work/data"; then echo "FAIL: the key leaked"; exit 1; fi
echo ok
