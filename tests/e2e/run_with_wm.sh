#!/usr/bin/env bash
# Runs a program on its own Xvfb display with the openbox window manager (focus
# and stacking follow a real window manager there) and its own session bus.
#   run_with_wm.sh PROGRAM [ARGS...]
set -euo pipefail
missing=()
for tool in Xvfb dbus-run-session openbox; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "SKIP: needs ${missing[*]} (packages xvfb, dbus, openbox)"
  exit 77
fi
profile="$(mktemp -d /tmp/velnor-wm-XXXXXX)"
trap 'rm -rf "$profile"' EXIT
export HOME="$profile" XDG_RUNTIME_DIR="$profile/run" NO_AT_BRIDGE=1
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dbus-run-session -- bash "$here/own_display.sh" bash "$here/with_openbox.sh" "$@"
