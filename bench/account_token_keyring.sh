#!/usr/bin/env bash
# Runs bench/account_token_keyring.cpp against a private gnome-keyring on its
# own session bus (temporary HOME and runtime folder).
#   bench/account_token_keyring.sh BUILD_DIR [ROUNDS]
set -euo pipefail
bench="${1:?build directory}/bench/velnor_account_token_keyring"
[[ -x "$bench" ]] || { echo "missing $bench: build the benchmarks first" >&2; exit 1; }
home=$(mktemp -d /tmp/velnor-keyring-bench-XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data"
unset DISPLAY GNOME_KEYRING_CONTROL
dbus-run-session -- bash -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 && "$1" "$2"' bash "$bench" "${2:-1000}" 2>/dev/null
