#!/usr/bin/env bash
# The PRIMARY read and the simulated copy against a GTK text view on Xvfb
# with openbox: p50 and p99 of 100 runs each.
#   bench/selection_capture.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: bench/selection_capture.sh BUILD_DIR}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
export VELNOR_TEXT_VIEW_HELPER="$build/tests/velnor_text_view_helper"
exec bash "$here/../tests/e2e/run_with_wm.sh" "$build/bench/selection_capture_bench" --benchmark_counters_tabular=true
