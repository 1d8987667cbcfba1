#!/usr/bin/env bash
# Disk scan benchmark, run by hand: scans the same warm trees with ondra-cli's
# start_disk_scan and with `du -s`, gdu and ncdu, and prints each one's best wall time of
# a few runs, the median, its peak memory, and the ratio of the best time to `du -s`'s best.
# Then reads a scan cache file of the largest size read (32 MiB) with get_cached_disk_scan.
# The machine's load is printed before each table: the walk runs at background priority, so
# on a busy machine every figure of ondra-cli says more about the others than about it.
#
#   bench/disk_scan/run.sh [runs]      (default 3 runs per tool and tree)
#
# The generated trees are made once under ${ONDRA_BENCH_DIR:-/tmp/ondra-disk-bench} and
# reused: "tree" (200,000 files in 20,000 folders) and "limit" (50,000 small files in 2,000
# folders, whose result of 39,626 nodes comes up to the 40,000-node limit of a result).
# Goals, on a quiet machine: ondra-cli at most 0.6 x `du -s` on /usr, 0.5 x on "tree" and
# 1.2 x on "limit" (and faster than gdu there); under 150 MB peak memory on "tree" and 100 MB
# on "limit"; the 32 MiB cache read (whole process) within 0.6 s and 100 MB.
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

# 2,000 folders (40 of 50) with 25 files each = 50,000 files.
limit="$work/limit"
if [ ! -f "$limit/.complete" ]; then
  rm -rf "$limit"
  python3 - "$limit" <<'PY'
import os, sys
root = sys.argv[1]
for top in range(40):
    for sub in range(50):
        folder = os.path.join(root, f"group{top:02d}", f"folder{sub:02d}")
        os.makedirs(folder, exist_ok=True)
        for f in range(25):
            with open(os.path.join(folder, f"item{f:02d}.txt"), "wb") as out:
                out.write(b"y" * (1 + (top * 31 + sub * 7 + f) % 900))
open(os.path.join(root, ".complete"), "w").close()
PY
fi

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

# Prints "best_seconds median_seconds peak_kb" of $runs runs.
measure() {
  local best_kb="" times=()
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$data/time" "$@" >/dev/null 2>&1
    read -r seconds kb < "$data/time"
    times+=("$seconds")
    if [ -z "$best_kb" ] || [ "$kb" -gt "$best_kb" ]; then best_kb=$kb; fi
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v kb="$best_kb" '{ t[NR] = $1 } END { print t[1], t[int((NR + 1) / 2)], kb }'
}

load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"; }

ondra_scan() {
  printf '{"id":1,"cmd":"start_disk_scan","args":{"path":"%s","maxDepth":64}}\n' "$1" |
    LOCALAPPDATA="$data" "$cli"
}
export -f ondra_scan
export cli data

for target in /usr "$tree" "$limit"; do
  du -s "$target" >/dev/null 2>&1  # warm the caches
  echo "== $target ($(load))"
  read -r du_s du_median du_kb < <(measure du -s "$target")
  printf '%-10s %8s s %8s s %8s MB %8s\n' tool best median peak 'x du -s'
  for tool in du ondra-cli gdu ncdu; do
    case $tool in
      du) seconds=$du_s median=$du_median kb=$du_kb ;;
      ondra-cli) read -r seconds median kb < <(measure bash -c 'ondra_scan "$0"' "$target") ;;
      gdu) read -r seconds median kb < <(measure gdu -n -p -s "$target") ;;
      ncdu) read -r seconds median kb < <(measure ncdu -q -o /dev/null "$target") ;;
    esac
    ratio=$(awk -v a="$seconds" -v b="$du_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-10s %8s s %8s s %8.1f MB %8s\n' "$tool" "$seconds" "$median" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" \
      "$ratio"
  done
done

# A cache file just under 32 MiB of nodes with long paths, then padded to exactly 32 MiB.
cache_data="$data/cache"
mkdir -p "$cache_data/Ondra"
python3 - "$cache_data/Ondra/last-disk-scan.json" <<'PY'
import json, sys
limit = 32 * 1024 * 1024
base = "/home/somebody/Projetos/um nome de pasta bastante comprido para o caminho ficar longo"
def node(path, name, size, children):
    return {"id": path, "name": name, "path": path, "sizeBytes": size, "fileCount": len(children) or 1,
            "dirCount": len(children), "isDir": bool(children), "modifiedAtUnixMs": 1700000000000,
            "children": children}
folders, used, i = [], 600, 0
while True:
    folder = f"{base}/pasta {i:05d}"
    files = [node(f"{folder}/arquivo {j:02d} — ação.bin", f"arquivo {j:02d} — ação.bin", 4096 + j, [])
             for j in range(20)]
    entry = node(folder, f"pasta {i:05d}", 4096 * 20, files)
    size = len(json.dumps(entry, ensure_ascii=False, separators=(",", ":")).encode()) + 1
    if used + size > limit:
        break
    folders.append(entry)
    used += size
    i += 1
record = {"result": node(base, "raiz", 1 << 40, folders), "completedAtUnixMs": 1700000000000,
          "durationMs": 1234, "isPartial": False, "itemsScanned": 20 * i, "stopReason": None, "treeVersion": 2}
text = json.dumps(record, ensure_ascii=False, separators=(",", ":")).encode()
assert len(text) <= limit
with open(sys.argv[1], "wb") as out:
    out.write(text + b" " * (limit - len(text)))
PY
ondra_request() {
  printf '{"id":1,"cmd":"%s"}\n' "$0" | LOCALAPPDATA="$cache_data" "$cli"
}
export -f ondra_request
export cache_data
echo "== reading a $(($(stat -c %s "$cache_data/Ondra/last-disk-scan.json") / 1048576)) MiB scan cache ($(load))"
printf '%-22s %8s s %8s s %8s MB\n' request best median peak
for request in get_debug_mode get_cached_disk_scan; do
  read -r seconds median kb < <(measure bash -c 'ondra_request' "$request")
  printf '%-22s %8s s %8s s %8.1f MB\n' "$request" "$seconds" "$median" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
done
LOCALAPPDATA="$cache_data" bash -c 'printf "{\"id\":1,\"cmd\":\"get_cached_disk_scan\"}\n" | "$cli"' |
  grep -q '"ok":true,"value":{"result"' || { echo "the cache was not read" >&2; exit 1; }
