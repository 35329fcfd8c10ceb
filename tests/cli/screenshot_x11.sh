# Screen capture on a real X server (Xvfb): grabs of two monitors split by
# xrandr, and the native overlay driven with XTest.
source "$(dirname "$0")/lib.sh"
unit="$(dirname "$VELNOR_INVOKE")/tests/velnor_unit_tests"
if ! command -v xvfb-run >/dev/null || ! command -v xrandr >/dev/null || [[ ! -x "$unit" ]]; then
  echo "skip: xvfb-run, xrandr or the unit tests are missing"
  exit 0
fi
out=$(VELNOR_REQUIRE_X11=1 dbus-run-session -- bash "$(dirname "$0")/../e2e/own_display.sh" \
  "$unit" --gtest_filter='X11Screenshot.*' 2>&1) && rc=0 || rc=$?
expect_eq "capture and overlay under Xvfb" 0 "$rc"
[[ $rc -eq 0 ]] || echo "$out" | tail -n 30
finish
