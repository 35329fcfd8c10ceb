#!/usr/bin/env bash
# 200 XTest drags in a GTK text view on Xvfb with openbox: p50 and p99 of the
# host's time from the mouse hook's receipt of the release to the
# capsule-trigger emission.
#   bench/selection_drags.sh BUILD_DIR [DRAGS]
set -euo pipefail
build="$(cd "${1:?usage: bench/selection_drags.sh BUILD_DIR [DRAGS]}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
export VELNOR_INVOKE="$build/velnor-invoke"
exec bash "$here/../tests/e2e/run_with_wm.sh" python3 "$here/selection_drags.py" "${2:-200}"
