#!/usr/bin/env bash
# Requests per second of GET /api/health: the loopback command server of
# `velnor-invoke --serve` against a minimal keep-alive server on cpp-httplib
# serving the same bytes, both loaded alike by wrk in one run, in turns.
# Prints both rates (medians of the rounds) and their ratio (goal >= 1.0).
#   bench/local_command_server.sh [BUILD_DIR] [SECONDS_PER_ROUND] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-5}"
rounds="${3:-3}"
command -v wrk >/dev/null || { echo "needs wrk (Debian package wrk)"; exit 1; }
for bin in "$build/velnor-invoke" "$build/bench/velnor_health_baseline"; do
  [[ -x "$bin" ]] || { echo "build $bin first (scripts/build)"; exit 1; }
done
work="$(mktemp -d /tmp/velnor-bench-XXXXXX)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
serve_port=$(free_port)
base_port=$(free_port)
mkdir -p "$work/Velnor/config"
echo "{\"localCommand.server\":{\"port\":$serve_port}}" >"$work/Velnor/config/settings.json"
echo '{"local.app.logLevel":"off"}' >"$work/Velnor/config/local.json"
LOCALAPPDATA="$work" "$build/velnor-invoke" --serve >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do curl -s -o "$work/health" "http://127.0.0.1:$serve_port/api/health" && break; sleep 0.1; done
"$build/bench/velnor_health_baseline" "$base_port" "$work/health" &
pids+=($!)
for _ in $(seq 1 300); do curl -s -o /dev/null "http://127.0.0.1:$base_port/api/health" && break; sleep 0.1; done
rate() { wrk -t2 -c32 -d"${seconds}s" "http://127.0.0.1:$1/api/health" | awk '/Requests\/sec/ {print $2}'; }
serve_rates=() base_rates=()
for _ in $(seq 1 "$rounds"); do
  serve_rates+=("$(rate "$serve_port")")
  base_rates+=("$(rate "$base_port")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
serve=$(median "${serve_rates[@]}")
base=$(median "${base_rates[@]}")
echo "velnor-invoke --serve: $serve req/s (rounds: ${serve_rates[*]})"
echo "cpp-httplib baseline:  $base req/s (rounds: ${base_rates[*]})"
awk -v s="$serve" -v b="$base" 'BEGIN {printf "ratio: %.2fx (goal >= 1.0x)\n", s / b}'
