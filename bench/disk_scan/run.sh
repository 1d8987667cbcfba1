#!/usr/bin/env bash
# Disk scan benchmark, run by hand: scans the same warm trees with ondra-cli's
# start_disk_scan and with `du -s`, gdu and ncdu, and prints each one's best wall time of
# a few runs, its peak memory, and the ratio of the time to `du -s`.
#
#   bench/disk_scan/run.sh [runs]      (default 3 runs per tool and tree)
#
# The generated tree (200,000 files in 20,000 folders) is made once under
# ${ONDRA_BENCH_DIR:-/tmp/ondra-disk-bench} and reused. Goal: ondra-cli no slower than
# 1.3 x `du -s`, and under 150 MB peak memory on the generated tree.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${1:-3}
work=${ONDRA_BENCH_DIR:-/tmp/ondra-disk-bench}
tree="$work/tree"
cli=${ONDRA_CLI:-build-bench/bin/ondra-cli}

for tool in gdu ncdu /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup (scripts/apt/storage.txt)" >&2; exit 1; }
done
if [ -z "${ONDRA_CLI:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DONDRA_BUILD_GUI=OFF -DONDRA_BUILD_TESTS=OFF >/dev/null
  cmake --build build-bench --target ondra-cli >/dev/null
fi

# 20 folders of 999 folders = 20,000 folders; 10 files in each = 200,000 files.
if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
n = 0
for top in range(20):
    top_dir = os.path.join(root, f"top{top:02d}")
    folders = [top_dir] + [os.path.join(top_dir, f"sub{sub:03d}") for sub in range(999)]
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
        for f in range(10):
            with open(os.path.join(folder, f"file{f}.dat"), "wb") as out:
                out.write(b"x" * ((n * 7919) % 4096))
            n += 1
open(os.path.join(root, ".complete"), "w").close()
PY
fi

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

# Prints "seconds peak_kb" of the best of $runs runs.
measure() {
  local best="" best_kb=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$data/time" "$@" >/dev/null 2>&1
    read -r seconds kb < "$data/time"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
    if [ -z "$best_kb" ] || [ "$kb" -gt "$best_kb" ]; then best_kb=$kb; fi
  done
  echo "$best $best_kb"
}

ondra_scan() {
  printf '{"id":1,"cmd":"start_disk_scan","args":{"path":"%s","maxDepth":64}}\n' "$1" |
    LOCALAPPDATA="$data" "$cli"
}
export -f ondra_scan
export cli data

for target in /usr "$tree"; do
  du -s "$target" >/dev/null 2>&1  # warm the caches
  echo "== $target"
  read -r du_s du_kb < <(measure du -s "$target")
  printf '%-10s %8s s %8s MB %8s\n' tool wall peak 'x du -s'
  for tool in du ondra-cli gdu ncdu; do
    case $tool in
      du) seconds=$du_s kb=$du_kb ;;
      ondra-cli) read -r seconds kb < <(measure bash -c 'ondra_scan "$0"' "$target") ;;
      gdu) read -r seconds kb < <(measure gdu -n -p -s "$target") ;;
      ncdu) read -r seconds kb < <(measure ncdu -q -o /dev/null "$target") ;;
    esac
    ratio=$(awk -v a="$seconds" -v b="$du_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-10s %8s s %8.1f MB %8s\n' "$tool" "$seconds" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$ratio"
  done
done
