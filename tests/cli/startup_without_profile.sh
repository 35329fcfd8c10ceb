# Without any per-user data folder the program stops at start with status 101
# and says why on standard error.
source "$(dirname "$0")/lib.sh"
err=$(env -u LOCALAPPDATA -u XDG_DATA_HOME -u HOME "$VELNOR_BIN" 2>&1 >/dev/null) && rc=0 || rc=$?
expect_eq "exit status" 101 "$rc"
[[ "$err" == *"client logs dir unavailable: LOCALAPPDATA is not set"* ]] && expect_eq "message" ok ok || expect_eq "message" "client logs dir unavailable: LOCALAPPDATA is not set" "$err"
finish
