# Sourced by the desktop tests: a private work folder, the processes they start (ended by
# their own ids on exit), a virtual display and the program's folders inside the work folder.

work=$(mktemp -d)
pids=()
stopped=()  # web processes the test stopped (SIGSTOP): ended with SIGKILL, which reaches them
cleanup() {
  for pid in "${stopped[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Ends the test as skipped (77) when one of the tools is missing: require_tools "PACKAGES" TOOL...
require_tools() {
  local packages=$1
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is needed (apt-get install $packages)"
      exit 77
    fi
  done
}

# Prints the tail of every log in the work folder and ends the test.
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log"; cut -c1-400 "$log" | tail -40; }; done
  show_own_processes
  exit 1
}

# The processes this test started and theirs, with what each waits in, for a wait that ran out.
show_own_processes() {
  command -v ps >/dev/null || return 0
  echo "--- processes"
  ps -eo pid=,ppid=,stat=,etime=,time=,wchan:24=,args= | awk -v root=$$ '
    { parent[$1] = $2; line[$1] = $0 }
    END { for (p in line) { q = p; while ((q in parent) && q != root) q = parent[q]; if (q == root) print line[p] } }' |
    sort -n | cut -c1-200
}

# Waits up to $2 seconds for the pattern $1 in the log $3.
wait_for_line() {
  local pattern=$1 seconds=$2 log=$3
  for _ in $(seq $((seconds * 10))); do
    grep -q -- "$pattern" "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Waits up to $3 seconds for at least $2 lines matching the pattern $1 in the log $4.
wait_for_line_count() {
  local pattern=$1 count=$2 seconds=$3 log=$4
  for _ in $(seq $((seconds * 10))); do
    [ "$(grep -c -- "$pattern" "$log" 2>/dev/null)" -ge "$count" ] && return 0
    sleep 0.1
  done
  return 1
}

# Starts Xvfb with a screen of $1 (e.g. 1920x1080x24) and points the program's display, data
# and runtime folders into the work folder, with its state lines on.
start_desktop_session() {
  # -noreset: by default the server resets when its last client leaves (a probe such as xdotool
  # or xwininfo), and a client that connects during the reset, slow on a loaded machine, is
  # refused: the program then finds no display.
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$work/display")"
  export LOCALAPPDATA="$work/data" XDG_RUNTIME_DIR="$work/run" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/share"
  export ONDRA_SHELL_TRACE=1
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
}

# Starts trayer at the lower right of the screen and waits for its window. Started again if it
# ends at once: on a loaded machine the X server, still ending an earlier program's
# connections, has refused trayer's ("cannot open display").
start_trayer() {
  for _ in 1 2 3; do
    trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true 2>>"$work/trayer.log" &
    trayer_pid=$!
    pids+=($trayer_pid)
    for _ in $(seq 100); do
      xdotool search --class trayer >/dev/null 2>&1 && break 2
      kill -0 "$trayer_pid" 2>/dev/null || continue 2
      sleep 0.1
    done
    break
  done
}

# Sets click_x and click_y to the middle of the notification area: the last of trayer's
# windows (the first is a small hidden one), whose only child is the icon. xdotool's search
# walks the whole window tree and fails when a window it meets is destroyed meanwhile (the
# program's own windows come and go as it starts), so it is asked again until it answers.
find_tray_area() {
  local area geometry X Y WIDTH HEIGHT SCREEN WINDOW
  for _ in $(seq 100); do
    area=$(xdotool search --class trayer 2>/dev/null | tail -1)
    geometry=$([ -n "$area" ] && xdotool getwindowgeometry --shell "$area" 2>/dev/null)
    if [[ $geometry == *WIDTH=* && $geometry == *HEIGHT=* ]]; then
      eval "$geometry"
      click_x=$((X + WIDTH / 2))
      click_y=$((Y + HEIGHT / 2))
      return 0
    fi
    sleep 0.1
  done
  fail "the notification area's window could not be found"
}

# The running web processes among the children of the program $1 (WebKit names them
# WebKitWebProcess; the kernel keeps the first 15 characters), stopped ones left out.
web_process_of() {
  local parent=$1 stat line comm fields
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    comm=${line#*(}
    comm=${comm%)*}
    read -ra fields <<<"${line##*) }"
    [ "${fields[1]}" = "$parent" ] && [ "$comm" = "WebKitWebProces" ] && [ "${fields[0]}" != T ] &&
      [ "${fields[0]}" != Z ] && { stat=${stat#/proc/}; echo "${stat%/stat}"; }
  done
}

# Sends the signal $2 to the program $1's web process as soon as one runs that is not $3 (an
# earlier one, still ending); sets signalled to its id. A stopped one is ended at the test's end.
signal_web_process() {
  local parent=$1 signal=$2 earlier=${3:-} web=""
  local until=$((SECONDS + 60))
  signalled=""
  while [ "$SECONDS" -lt "$until" ]; do
    web=$(web_process_of "$parent" | grep -vx -- "${earlier:-none}" | head -1)
    [ -n "$web" ] && break
    kill -0 "$parent" 2>/dev/null || return 1
    sleep 0.01
  done
  [ -n "$web" ] || return 1
  [ "$signal" = STOP ] && stopped+=("$web")
  kill "-$signal" "$web" || return 1
  signalled=$web
}
