#!/usr/bin/env bash
# Executes of window.getState over the loopback command server of the real
# program (Xvfb + openbox, fresh profile per round), paced under the rate
# limit, against the IPC round trip of bench/ipc.sh measured in the same run
# (back to back, and started by the host after the same pause).
# With VELNOR_OLD_BIN set, that build runs too, in turns with the new one.
#   bench/local_command_execute.sh [BUILD_DIR] [CALLS] [ROUNDS]   (default: build/, 600, 2)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
calls="${2:-600}"
rounds="${3:-2}"
[[ -x "$build/velnor" ]] || { echo "build $build/velnor first (scripts/build)"; exit 1; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
median_of() { awk -v what="$1" '$0 ~ what {for (i = 1; i <= NF; i++) if ($i ~ /^median=/) {sub("median=", "", $i); print $i}}'; }
ipc=$(bash "$root/bench/ipc.sh" "$build" 1000 2>/dev/null | tee /dev/stderr | median_of "greet round trip")
# The same round trip started by the host after the executes' pause, as each of their two page round trips is.
ipc_idle=$(bash "$root/bench/ipc.sh" "$build" 200 110 2>/dev/null | tee /dev/stderr | median_of "ms idle")
work="$(mktemp -d /tmp/velnor-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
builds=("new=$build/velnor")
[[ -n "${VELNOR_OLD_BIN:-}" ]] && builds+=("old=$VELNOR_OLD_BIN")
per_round=$(( (calls + rounds - 1) / rounds ))
one_round() {  # LABEL BINARY
  local profile="$work/profile-$1-$round"
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -m 700 -p "$profile/run" "$profile/Velnor/config"
  echo "{\"localCommand.server\":{\"port\":$port}}" >"$profile/Velnor/config/settings.json"
  echo '{"local.app.logLevel":"off"}' >"$profile/Velnor/config/local.json"
  LOCALAPPDATA="$profile" HOME="$profile" XDG_RUNTIME_DIR="$profile/run" NO_AT_BRIDGE=1 \
    dbus-run-session -- bash "$root/tests/e2e/own_display.sh" bash "$root/tests/e2e/with_openbox.sh" \
    python3 "$root/bench/local_command_execute.py" run "$2" "$port" "$per_round" "$work/$1.times" 2>/dev/null
}
for round in $(seq 1 "$rounds"); do
  for entry in "${builds[@]}"; do
    one_round "${entry%%=*}" "${entry#*=}"
    echo "round $round ${entry%%=*} done, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  done
done
summaries=()
for entry in "${builds[@]}"; do summaries+=("${entry%%=*}=$work/${entry%%=*}.times"); done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/bench/local_command_execute.py" summary "$ipc" "$ipc_idle" "${summaries[@]}"
