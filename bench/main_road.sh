#!/usr/bin/env bash
# The main road timed on the end-to-end set-up (Xvfb, openbox, session bus,
# real APy): release → capsule, click → panel, click → Apertium text, beside
# the same APy request made directly with curl.
#   bench/main_road.sh BUILD_DIR [ROUNDS]      (50 rounds by default)
set -euo pipefail
build="$(cd "${1:?usage: bench/main_road.sh BUILD_DIR [ROUNDS]}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
export VELNOR_BIN="$build/velnor" VELNOR_SOURCE="$here/.." MAIN_ROAD_ROUNDS="${2:-50}" VELNOR_E2E_WM=openbox
export VELNOR_E2E_ARTIFACTS="$build/bench-artifacts"
exec bash "$here/../tests/e2e/run_e2e.sh" ../../bench/main_road.mjs
