#!/usr/bin/env bash
# Cross-window request and response main -> translation -> main over the host
# relay, timed on the host, beside the IPC round trip of the same run, under
# its own Xvfb display.
#   bench/command_bus.sh [BUILD_DIR] [CALLS]      (default: build/, 1000 calls)
VELNOR_PAGE_BENCH=velnor_command_bus_roundtrip exec bash "$(dirname "${BASH_SOURCE[0]}")/ipc.sh" "$@"
