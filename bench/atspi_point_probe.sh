#!/usr/bin/env bash
# The point probe through the accessibility bus over 200 points of a GTK text
# view, beside the PRIMARY read of the same run, on Xvfb with openbox.
#   bench/atspi_point_probe.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: bench/atspi_point_probe.sh BUILD_DIR}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
export VELNOR_TEXT_VIEW_HELPER="$build/tests/velnor_text_view_helper"
exec bash "$here/../tests/e2e/run_with_wm.sh" "$build/bench/atspi_point_probe_bench" --benchmark_counters_tabular=true
