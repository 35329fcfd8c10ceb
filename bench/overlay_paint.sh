#!/usr/bin/env bash
# The native overlay's painting as the screen shows it (bench/README.md
# "Overlay painting"): an Xvfb display of its own, 3840 x 1080 split into two
# 1920 x 1080 monitors, once without a compositing manager and once under
# xcompmgr when it is installed.
#   bench/overlay_paint.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: overlay_paint.sh BUILD_DIR}"
bench="$build/bench/overlay_paint_bench"
here="$(cd "$(dirname "$0")" && pwd)"
[[ -x "$bench" ]] || { echo "missing $bench: build first" >&2; exit 1; }
numfile="$(mktemp /tmp/velnor-display-XXXXXX)"
Xvfb -displayfd 3 -screen 0 3840x1080x24 -nolisten tcp -noreset 3>"$numfile" 2>/dev/null &
server=$!
cm=""
trap '[[ -n "$cm" ]] && kill $cm 2>/dev/null; kill $server 2>/dev/null; wait $server 2>/dev/null; rm -f "$numfile"' EXIT
for _ in $(seq 400); do
  [[ -s "$numfile" ]] && break
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$numfile")"
xrandr --setmonitor velnor-left 1920/508x1080/286+0+0 screen >/dev/null
xrandr --setmonitor velnor-right 1920/508x1080/286+1920+0 none >/dev/null
echo "without a compositor:"
"$bench"
if command -v xcompmgr >/dev/null; then
  xcompmgr >/dev/null 2>&1 &
  cm=$!
  for _ in $(seq 600); do /usr/bin/python3 "$here/../tests/e2e/root_pixel.py" compositing && break; sleep 0.05; done
  echo "under xcompmgr:"
  "$bench"
fi
