#!/usr/bin/env bash
# Screen capture figures (bench/README.md "Screen capture"): an Xvfb display
# of its own, 3840 x 1080 split into two 1920 x 1080 monitors.
#   bench/screen_capture.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: screen_capture.sh BUILD_DIR}"
bench="$build/bench/screen_capture_bench"
[[ -x "$bench" ]] || { echo "missing $bench: build first" >&2; exit 1; }
numfile="$(mktemp /tmp/velnor-display-XXXXXX)"
Xvfb -displayfd 3 -screen 0 3840x1080x24 -nolisten tcp -noreset 3>"$numfile" 2>/dev/null &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -f "$numfile"' EXIT
for _ in $(seq 400); do
  [[ -s "$numfile" ]] && break
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$numfile")"
xrandr --setmonitor velnor-left 1920/508x1080/286+0+0 screen >/dev/null
xrandr --setmonitor velnor-right 1920/508x1080/286+1920+0 none >/dev/null
"$bench"
