#!/usr/bin/env bash
# A start that finds no private folder for its single-instance lock (no runtime folder, and a
# data folder that others can write) ends with a non-zero code and says why: on standard
# error always, and in a dialog when a display exists (closed here with Return).
# With ONDRA_REFUSAL_SHOTS set to a folder, the dialog is saved there as PNG (needs
# ImageMagick's import).
# Exits 77 (skipped) when Xvfb, xwininfo or xdotool is missing.
set -uo pipefail
program=$1
export LC_ALL=C.UTF-8
. "$(dirname "$0")/desktop_session.sh"
require_tools "xvfb x11-utils xdotool" Xvfb xwininfo xdotool
start_desktop_session 1920x1080x24
unset XDG_RUNTIME_DIR
mkdir -p "$LOCALAPPDATA/Ondra"
chmod 777 "$LOCALAPPDATA/Ondra"
reason="a variável XDG_RUNTIME_DIR não está definida; a pasta de dados \"$LOCALAPPDATA/Ondra\": outros usuários podem gravar nela."

# 1. Without a display: standard error only.
env -u DISPLAY "$program" 2>"$work/bare.log" >/dev/null &
bare=$!
pids+=($bare)
for _ in $(seq 300); do kill -0 "$bare" 2>/dev/null || break; sleep 0.1; done
kill -0 "$bare" 2>/dev/null && fail "the start without a display did not end"
wait "$bare"
code=$?
[ "$code" -ne 0 ] || fail "the refused start ended with 0"
grep -qF "O Ondra não pôde iniciar: não há uma pasta só do usuário para a trava de instância única: $reason" \
  "$work/bare.log" || fail "standard error does not say why the start was refused"

# 2. With a display: the same line, and a dialog that says it until it is closed.
"$program" 2>"$work/shown.log" >/dev/null &
shown=$!
pids+=($shown)
dialog=""
for _ in $(seq 300); do
  dialog=$(xdotool search --onlyvisible --name "Ondra — erro ao iniciar" 2>/dev/null | head -1)
  [ -n "$dialog" ] && break
  kill -0 "$shown" 2>/dev/null || break
  sleep 0.1
done
[ -n "$dialog" ] || fail "no dialog said why the start was refused"
grep -qF "O Ondra não pôde iniciar: não há uma pasta só do usuário" "$work/shown.log" ||
  fail "standard error does not say why the start was refused"
kill -0 "$shown" 2>/dev/null || fail "the program ended before the dialog was closed"
if [ -n "${ONDRA_REFUSAL_SHOTS:-}" ] && command -v import >/dev/null; then
  mkdir -p "$ONDRA_REFUSAL_SHOTS"
  import -window "$dialog" "$ONDRA_REFUSAL_SHOTS/startup-refusal.png"
fi
xdotool windowfocus --sync "$dialog" key Return
for _ in $(seq 300); do kill -0 "$shown" 2>/dev/null || break; sleep 0.1; done
kill -0 "$shown" 2>/dev/null && fail "closing the dialog did not end the program"
wait "$shown"
code=$?
[ "$code" -ne 0 ] || fail "the refused start ended with 0"
[ -e "$LOCALAPPDATA/Ondra/Ondra_Windows_Single_Instance.lock" ] && fail "a lock was made in a folder others can write"
echo "PASS"
