#!/usr/bin/env bash
# The capsule's show timed on the real program (Xvfb, openbox, session bus):
# 100 `debug_capsule_trigger` emissions, each from the host's emission until
# the X server shows the capsule window mapped at its new place; prints the
# median and p99.
#   bench/capsule_show.sh BUILD_DIR [ROUNDS]      (100 rounds by default)
set -euo pipefail
build="$(cd "${1:?usage: bench/capsule_show.sh BUILD_DIR [ROUNDS]}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
export VELNOR_BIN="$build/velnor" CAPSULE_SHOW_ROUNDS="${2:-100}" VELNOR_E2E_WM=openbox
export VELNOR_E2E_ARTIFACTS="$build/bench-artifacts" VELNOR_E2E_LOG_LEVEL=info
exec bash "$here/../tests/e2e/run_e2e.sh" ../../bench/capsule_show.mjs
