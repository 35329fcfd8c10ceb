#!/usr/bin/env bash
# Download of a 256 MB file from a loopback HTTP server (python3 http.server)
# through the extension data-file download (velnor-invoke --stdin, one
# process for all rounds, so start-up is not timed), against `curl -o` of the
# same file in the same run. Prints both rates (median of 3 rounds each,
# 1 MB = 2^20 bytes) and the ratio Velnor/curl (the download should reach
# at least 0.85 of curl).
#   bench/extension_download.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
invoke="$build/velnor-invoke"
[[ -x "$invoke" ]] || { echo "build $invoke first"; exit 1; }
work=$(mktemp -d /tmp/velnor-bench-dl-XXXXXX)
server="" invoke_pid=""
cleanup() {
  local pid
  for pid in $invoke_pid $server; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
export LOCALAPPDATA="$work/profile"

size_mb=256
bytes=$((size_mb * 1024 * 1024))
mkdir -p "$work/site"
head -c "$bytes" /dev/urandom >"$work/site/data.bin"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
python3 -m http.server --bind 127.0.0.1 --directory "$work/site" "$port" >/dev/null 2>&1 &
server=$!
url="http://127.0.0.1:$port/data.bin"
for _ in $(seq 1 300); do curl -sfI "$url" >/dev/null 2>&1 && break; sleep 0.1; done
curl -sfI "$url" >/dev/null || { echo "loopback server did not start"; exit 1; }

coproc velnor { exec "$invoke" --events --stdin 2>/dev/null; }
invoke_pid=$velnor_PID
addr='"origin":"community","localId":"bench","suffix":"default"'

# Seconds for one Velnor download; its answer follows the progress events.
velnor_round() {
  local task=$1 start answer="" line
  start=$EPOCHREALTIME
  printf '{"cmd":"extension_download_data_file","args":{%s,"downloadUrl":"%s","targetPath":"%s.bin","taskId":"%s","networkAccess":{"mode":"unrestricted"}}}\n' \
    "$addr" "$url" "$task" "$task" >&"${velnor[1]}"
  while IFS= read -r -t 600 line <&"${velnor[0]}"; do
    [[ "$line" == '{"event"'* ]] && continue
    answer=$line
    break
  done
  local seconds
  seconds=$(echo "$EPOCHREALTIME - $start" | bc)
  [[ "$answer" == *"\"size\":$bytes"* ]] || { echo "Velnor download failed: ${answer:-(no answer)}" >&2; return 1; }
  local file
  file=$(sed -n 's/.*"path":"\([^"]*\)".*/\1/p' <<<"$answer")
  cmp -s "$work/site/data.bin" "$file" || { echo "Velnor download differs" >&2; return 1; }
  rm -f "$file"
  echo "$seconds"
}

curl_round() {
  local start seconds
  start=$EPOCHREALTIME
  curl -sf -o "$work/curl.bin" "$url"
  seconds=$(echo "$EPOCHREALTIME - $start" | bc)
  cmp -s "$work/site/data.bin" "$work/curl.bin" || { echo "curl download differs" >&2; return 1; }
  rm -f "$work/curl.bin"
  echo "$seconds"
}

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
rate() { printf '%.1f' "$(echo "scale=4; $size_mb / $1" | bc)"; }

curl_times=() velnor_times=()
for round in 1 2 3; do
  curl_times+=("$(curl_round)")
  velnor_times+=("$(velnor_round "round$round")")
done
curl_rate=$(rate "$(median "${curl_times[@]}")")
velnor_rate=$(rate "$(median "${velnor_times[@]}")")
echo "file: $size_mb MB over loopback HTTP, median of 3 rounds"
echo "curl -o:          $curl_rate MB/s"
echo "Velnor download:  $velnor_rate MB/s"
printf 'ratio Velnor/curl: %.2f (goal >= 0.85)\n' "$(echo "scale=4; $velnor_rate / $curl_rate" | bc)"
