#!/usr/bin/env bash
# How long bound Ctrl+clicks keep the pointer frozen, on an Xvfb display of
# its own: p50 and p99 of 500 clicks sent through XTEST.
#   bench/input_grab.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: bench/input_grab.sh BUILD_DIR}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
exec bash "$here/../tests/e2e/own_display.sh" "$build/bench/input_grab_bench" --benchmark_counters_tabular=true
