#!/usr/bin/env bash
# Show latency of two builds in one run: the capsule's show (bench/capsule_show.mjs)
# and the translation panel's first painted card (bench/panel_first_card.mjs).
# Runs alternate between the old and the new build (old first, then new, for
# each of ROUNDS rounds), each on its own Xvfb display with openbox and a new
# profile, so both builds meet the same load. Prints each run's median (with
# the load average), then per build the median of the run medians and the
# ratios new / old (below 1.00: the new build is faster).
#   bench/show_latency.sh OLD_BIN NEW_BIN [ROUNDS=3]
#   env: SHOW_LATENCY_CAPSULE_ROUNDS (40 capsule shows per run),
#        SHOW_LATENCY_PANEL_RUNS (20 panel runs per run)
set -euo pipefail
old="$(realpath "${1:?usage: bench/show_latency.sh OLD_BIN NEW_BIN [ROUNDS]}")"
new="$(realpath "${2:?usage: bench/show_latency.sh OLD_BIN NEW_BIN [ROUNDS]}")"
rounds="${3:-3}"
here="$(cd "$(dirname "$0")" && pwd)"
e2e="$here/../tests/e2e/run_e2e.sh"
work="$(mktemp -d /tmp/velnor-show-latency-XXXXXX)"
trap 'rm -rf "$work"' EXIT
for bin in "$old" "$new"; do [[ -x "$bin" ]] || { echo "not an executable: $bin" >&2; exit 1; }; done

# One benchmark run of BIN; prints its median in ms, or nothing when the run failed.
capsule_run() {
  VELNOR_BIN="$1" CAPSULE_SHOW_ROUNDS="${SHOW_LATENCY_CAPSULE_ROUNDS:-40}" VELNOR_E2E_WM=openbox \
    VELNOR_E2E_ARTIFACTS="$work/artifacts" VELNOR_E2E_LOG_LEVEL=info \
    bash "$e2e" ../../bench/capsule_show.mjs 2>"$work/last.err" |
    sed -n 's/.*mapped at the new place: median \([0-9.]*\) ms.*/\1/p' || true
}
panel_run() {
  VELNOR_BIN="$1" VELNOR_BENCH_RUNS="${SHOW_LATENCY_PANEL_RUNS:-20}" VELNOR_E2E_WM=openbox \
    VELNOR_E2E_ARTIFACTS="$work/artifacts" VELNOR_E2E_LOG_LEVEL=info \
    bash "$e2e" ../../bench/panel_first_card.mjs 2>"$work/last.err" |
    sed -n 's/.*painted: medianMs=\([0-9.]*\).*/\1/p' || true
}

for round in $(seq "$rounds"); do
  for build in old new; do
    bin="$old"; [[ $build == new ]] && bin="$new"
    for bench in capsule panel; do
      figure="$("${bench}_run" "$bin")"
      load="$(cut -d' ' -f1-3 /proc/loadavg)"
      if [[ -z "$figure" ]]; then
        echo "round $round $build $bench: no figure (load $load): $(tail -n 3 "$work/last.err" | tr '\n' ' ')"
        continue
      fi
      echo "$figure" >> "$work/$build-$bench"
      echo "round $round $build $bench median ${figure} ms (load $load)"
    done
  done
done

python3 - "$work" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import os, statistics, sys
work, load = sys.argv[1], sys.argv[2]
def runs(build, bench):
    path = f'{work}/{build}-{bench}'
    return [float(line) for line in open(path)] if os.path.exists(path) else []
titles = {'capsule': 'capsule show (emission -> mapped)', 'panel': 'panel first painted card'}
for bench in ('capsule', 'panel'):
    old, new = runs('old', bench), runs('new', bench)
    if not old or not new:
        print(f'{titles[bench]}: too few runs (old {len(old)}, new {len(new)})')
        continue
    o, n = statistics.median(old), statistics.median(new)
    print(f'{titles[bench]}: old {o:.1f} ms ({len(old)} runs), new {n:.1f} ms ({len(new)} runs), ratio new/old {n / o:.2f}')
print(f'load average at the end: {load}')
PY
