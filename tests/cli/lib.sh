# Shared helpers of the shell-level tests (sourced, not run).
set -euo pipefail
fails=0
tmp_profile() { mktemp -d /tmp/velnor-cli-XXXXXX; }
expect_eq() {  # name expected actual
  if [[ "$2" == "$3" ]]; then echo "ok   $1"; else echo "FAIL $1: expected [$2] got [$3]"; fails=$((fails + 1)); fi
}
finish() { [[ $fails -eq 0 ]] || { echo "$fails check(s) failed"; exit 1; }; }
