#!/usr/bin/env bash
# Second launch with a sign-in callback vs a plain second launch (see
# bench/account_callback_launch.mjs), on its own Xvfb display, session bus,
# keyring and profile.
#   bench/account_callback_launch.sh BUILD_DIR [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export VELNOR_BIN="${1:?build directory}/velnor" ROUNDS="${2:-20}" VELNOR_E2E_LOG_LEVEL=info
exec bash "$root/tests/e2e/run_e2e.sh" ../../bench/account_callback_launch.mjs
