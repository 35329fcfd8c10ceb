#!/usr/bin/env bash
# Times `show_translation_near_cursor` until the panel is mapped, on Xvfb with
# openbox: prints the median and p99 of 100 shows.
#   bench/window_show.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: bench/window_show.sh BUILD_DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
exec bash "$here/../tests/e2e/run_with_wm.sh" "$build/bench/window_show_bench" --benchmark_counters_tabular=true
