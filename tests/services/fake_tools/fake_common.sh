# Shared by the fake Windows tools of the services tests. Each fake is a small script named as
# the tool; what it prints and how it ends come from recorded fixtures and from variables:
#   FAKE_TOOL_LOG    file to which every run appends its tool name and arguments, each ended
#                    by a NUL, the run ended by an extra NUL
#   FAKE_TOOL_STATE  folder where sc.exe and winget.exe leave what they changed, so a later
#                    list shows it
#   FAKE_<TOOL>_OUT, FAKE_<TOOL>_ERR, FAKE_<TOOL>_EXIT   recorded output and exit code
#   FAKE_<TOOL>_HANG=1                                   never end (until killed)
#   FAKE_TOOL_PID    file to which a hanging tool writes its process id before it hangs
#   FAKE_TOOL_GATE=FILE  powershell.exe, winget.exe's list and reg.exe's export (of the keys
#                    FAKE_REG_GATED names) read what they answer, then wait
#                    until FILE exists before they print it (bounded to a minute), so a test
#                    holds a slow tool in flight without a timing of its own
#   FAKE_TOOL_BARRIER=DIR:N  every run of reg.exe or wevtutil.exe waits until N runs have
#                    reached DIR: runs made one after another never get past it, runs made
#                    at the same time all do
fake_dir=$(dirname "$(readlink -f "$0")")
fixtures="$fake_dir/../fixtures"

record_arguments() {
  [ -n "$FAKE_TOOL_LOG" ] || return 0
  # One printf, so the whole run reaches the log in one append: tools run at the same time
  # would otherwise interleave their arguments. The empty last one ends the run.
  printf '%s\000' "$@" '' >> "$FAKE_TOOL_LOG"
}

hang_if_asked() {
  [ "$1" = 1 ] || return 0
  [ -n "$FAKE_TOOL_PID" ] && echo $$ > "$FAKE_TOOL_PID"
  exec sleep 600
}

print_file() {
  [ -n "$1" ] && cat "$1"
  return 0
}

wait_for_company() {
  [ -n "$FAKE_TOOL_BARRIER" ] || return 0
  barrier=${FAKE_TOOL_BARRIER%:*}
  mkdir -p "$barrier"
  : > "$barrier/$$"
  while [ "$(ls "$barrier" | wc -l)" -lt "${FAKE_TOOL_BARRIER##*:}" ]; do sleep 0.05; done
}

wait_at_gate() {
  [ -n "$FAKE_TOOL_GATE" ] || return 0
  waited=0
  while [ ! -e "$FAKE_TOOL_GATE" ] && [ "$waited" -lt 1200 ]; do
    sleep 0.05
    waited=$((waited + 1))
  done
}
