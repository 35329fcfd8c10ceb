# The native window drag on a real X server (Xvfb): an XTest drag by
# (+120, +40) moves the window by exactly that.
source "$(dirname "$0")/lib.sh"
unit="$(dirname "$VELNOR_INVOKE")/tests/velnor_unit_tests"
if ! command -v xvfb-run >/dev/null || [[ ! -x "$unit" ]]; then
  echo "skip: xvfb-run or the unit tests are missing"
  exit 0
fi
out=$(VELNOR_REQUIRE_X11=1 dbus-run-session -- bash "$(dirname "$0")/../e2e/own_display.sh" \
  "$unit" --gtest_filter='X11Drag.*' 2>&1) && rc=0 || rc=$?
expect_eq "XTest drag under Xvfb" 0 "$rc"
[[ $rc -eq 0 ]] || echo "$out" | tail -n 20
finish
