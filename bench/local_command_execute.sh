#!/usr/bin/env bash
# Executes of window.getState over the loopback command server of the real
# program (Xvfb + openbox, fresh profile), paced under the rate limit, against
# the IPC round trip of bench/ipc.sh measured in the same run.
#   bench/local_command_execute.sh [BUILD_DIR] [CALLS]   (default: build/, 600)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
calls="${2:-600}"
[[ -x "$build/velnor" ]] || { echo "build $build/velnor first (scripts/build)"; exit 1; }
ipc=$(bash "$root/bench/ipc.sh" "$build" 1000 2>/dev/null | tee /dev/stderr |
  awk '/greet round trip/ {for (i = 1; i <= NF; i++) if ($i ~ /^median=/) {sub("median=", "", $i); print $i}}')
profile="$(mktemp -d /tmp/velnor-bench-XXXXXX)"
trap 'rm -rf "$profile"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -m 700 -p "$profile/run" "$profile/Velnor/config"
echo "{\"localCommand.server\":{\"port\":$port}}" >"$profile/Velnor/config/settings.json"
echo '{"local.app.logLevel":"off"}' >"$profile/Velnor/config/local.json"
export LOCALAPPDATA="$profile" HOME="$profile" XDG_RUNTIME_DIR="$profile/run" NO_AT_BRIDGE=1
dbus-run-session -- bash "$root/tests/e2e/own_display.sh" bash "$root/tests/e2e/with_openbox.sh" \
  python3 "$root/bench/local_command_execute.py" "$build/velnor" "$port" "$calls" "$ipc"
