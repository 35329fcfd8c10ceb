#!/usr/bin/env bash
# Screen capture figures (bench/README.md "Screen capture"): an Xvfb display
# of its own, 3840 x 1080 split into two 1920 x 1080 monitors.
#   bench/screen_capture.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: screen_capture.sh BUILD_DIR}"
bench="$build/bench/screen_capture_bench"
[[ -x "$bench" ]] || { echo "missing $bench: build first" >&2; exit 1; }
source "$(dirname "$0")/two_monitor_xvfb.sh"
trap stop_two_monitor_xvfb EXIT
"$bench"
