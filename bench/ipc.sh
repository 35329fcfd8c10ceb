#!/usr/bin/env bash
# Round trip of `greet` calls from a page through the IPC bridge, measured on
# the host side, under its own Xvfb display. Prints median and p99.
#   bench/ipc.sh [BUILD_DIR] [CALLS] [PAUSE_MS]   (default: build/, 1000 calls, none)
# With PAUSE_MS each round trip starts from the host after that long idle.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
calls="${2:-1000}"
pause=("${@:3:1}")
# VELNOR_PAGE_BENCH names another page benchmark program (bench/command_bus.sh).
program="${VELNOR_PAGE_BENCH:-velnor_ipc_roundtrip}"
bin="$build/bench/$program"
[[ -x "$bin" ]] || { echo "build $bin first (cmake --build $build --target $program)"; exit 1; }
export NO_AT_BRIDGE=1
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$bin" "$calls" "${pause[@]}" 2> >(grep -v -E 'dbus-daemon|SpiRegistry' >&2)
