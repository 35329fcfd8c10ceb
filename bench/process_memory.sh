#!/usr/bin/env bash
# Idle memory per process of two builds in one run, on one Xvfb display with
# openbox (no compositor): rounds alternate between the old and the new build,
# each on a new profile; IDLE seconds after the first window each process's
# PSS is read. Web processes are told apart by the order they started in (the
# program creates its windows in a fixed order); network processes are summed.
# Prints each round, then per build the median of every column and the new /
# old ratio of the total, for PSS and for private memory (the pages only that
# process maps: PSS also shares library pages with every other WebKit process
# on the machine, so it moves with what else runs; private memory does not). PROCESS_MEMORY_COMPOSITOR=1 runs xcompmgr on the
# display for the whole run.
#   bench/process_memory.sh OLD_BIN NEW_BIN [ROUNDS=5] [IDLE_SECONDS=12]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
if [[ "${1:-}" != --inner ]]; then
  old="$(realpath "${1:?usage: bench/process_memory.sh OLD_BIN NEW_BIN [ROUNDS] [IDLE_SECONDS]}")"
  new="$(realpath "${2:?usage: bench/process_memory.sh OLD_BIN NEW_BIN [ROUNDS] [IDLE_SECONDS]}")"
  exec bash "$root/tests/e2e/run_with_wm.sh" bash "$0" --inner "$old" "$new" "${3:-5}" "${4:-12}"
fi
old="$2" new="$3" rounds="$4" idle="$5"
probe="$here/startup_probe.py"
work="$(mktemp -d /tmp/velnor-process-memory-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# One run of BIN on a new profile; prints "host web1 web2 web3 network other"
# in kB, PSS then private memory (twelve figures).
measure() {
  local profile="$work/profile-$RANDOM-$RANDOM"
  mkdir -p "$profile"
  LOCALAPPDATA="$profile" "$1" >/dev/null 2>&1 &
  local pid=$!
  python3 "$probe" first-window "$pid" 60 >/dev/null || { kill "$pid"; wait "$pid" 2>/dev/null; return 1; }
  sleep "$idle"
  python3 "$probe" processes "$pid" > "$work/tree"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  python3 - "$work/tree" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
def columns(field):
    host = int(rows[0][field])
    web = [int(r[field]) for r in rows[1:] if r[0].startswith('WebKitWebProces')]
    network = sum(int(r[field]) for r in rows[1:] if r[0].startswith('WebKitNetworkPr'))
    other = sum(int(r[field]) for r in rows[1:] if not r[0].startswith(('WebKitWebProces', 'WebKitNetworkPr')))
    return [host, *(web + [0, 0, 0])[:3], network, other]
print(*columns(1), *columns(2))
PY
}

if [[ "${PROCESS_MEMORY_COMPOSITOR:-}" == 1 ]]; then
  command -v xcompmgr >/dev/null || { echo "PROCESS_MEMORY_COMPOSITOR=1 needs xcompmgr" >&2; exit 1; }
  xcompmgr >/dev/null 2>&1 &
  compositor=$!
  trap 'kill $compositor 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 600); do python3 "$root/tests/e2e/root_pixel.py" compositing && break; sleep 0.1; done
fi
echo "condition: $([[ -n "${compositor:-}" ]] && echo "with xcompmgr" || echo "without a compositor"), idle ${idle} s"
measure "$old" >/dev/null  # warm-up: font and icon caches
for round in $(seq "$rounds"); do
  for build in old new; do
    bin="$old"; [[ $build == new ]] && bin="$new"
    figures="$(measure "$bin")" || { echo "round $round $build: no window"; continue; }
    echo "$figures" >> "$work/$build"
    echo "round $round $build (load $(cut -d' ' -f1-3 /proc/loadavg)): host web1 web2 web3 network other, PSS then private = $figures kB"
  done
done

python3 - "$work" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import statistics, sys
work, load = sys.argv[1], sys.argv[2]
names = ['host', 'web 1', 'web 2', 'web 3', 'network', 'other', 'total']
def medians(build, half):
    rows = [[int(x) for x in line.split()] for line in open(f'{work}/{build}') if line.strip()]
    rows = [r[6 * half:6 * half + 6] for r in rows]
    rows = [r + [sum(r)] for r in rows]
    return [statistics.median(col) / 1024 for col in zip(*rows)], len(rows)
for half, title in ((0, 'PSS'), (1, 'private')):
    old, n_old = medians('old', half)
    new, n_new = medians('new', half)
    print(f'median {title} (MB): '.ljust(18) + '  '.join(f'{n:>8}' for n in names))
    print(f'old ({n_old} rounds): ' + '  '.join(f'{v:8.1f}' for v in old))
    print(f'new ({n_new} rounds): ' + '  '.join(f'{v:8.1f}' for v in new))
    print(f'{title} total new/old: {new[-1] / old[-1]:.3f}')
print(f'load average at the end: {load}')
PY
