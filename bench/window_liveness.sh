#!/usr/bin/env bash
# The native liveness report beside a bare UI-loop ping (three windows, idle
# UI loop, Xvfb with openbox), and the running-process list: medians in ms.
#   bench/window_liveness.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: bench/window_liveness.sh BUILD_DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
exec bash "$here/../tests/e2e/run_with_wm.sh" "$build/bench/window_liveness_bench" --benchmark_counters_tabular=true
