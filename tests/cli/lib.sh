# Shared helpers of the shell-level tests (sourced, not run).
set -euo pipefail
fails=0
tmp_profile() { mktemp -d /tmp/velnor-cli-XXXXXX; }
expect_eq() {  # name expected actual
  if [[ "$2" == "$3" ]]; then echo "ok   $1"; else echo "FAIL $1: expected [$2] got [$3]"; fails=$((fails + 1)); fi
}
finish() { [[ $fails -eq 0 ]] || { echo "$fails check(s) failed"; exit 1; }; }
# Starts the loopback HTTP stub with its port file in folder $1; sets `stub`
# (its process id, for the caller's clean-up) and `base` (its http URL).
start_http_stub() {
  python3 "$VELNOR_SOURCE/tests/cli/stubs/http_stub.py" >"$1/port" &
  stub=$!
  for _ in $(seq 1 200); do [[ -s "$1/port" ]] && break; sleep 0.1; done
  base="http://127.0.0.1:$(cat "$1/port")"
}
