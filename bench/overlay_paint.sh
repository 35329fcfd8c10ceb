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
source "$here/two_monitor_xvfb.sh"
cm=""
trap '[[ -n "$cm" ]] && kill $cm 2>/dev/null; stop_two_monitor_xvfb' EXIT
echo "without a compositor:"
"$bench"
if command -v xcompmgr >/dev/null; then
  xcompmgr >/dev/null 2>&1 &
  cm=$!
  for _ in $(seq 600); do /usr/bin/python3 "$here/../tests/e2e/root_pixel.py" compositing && break; sleep 0.05; done
  echo "under xcompmgr:"
  "$bench"
fi
