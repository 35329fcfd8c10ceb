# The input hooks on a real X server: clicks and keys sent through XTEST and
# on Xvfb's own keyboard reach the hooks; a bound Ctrl+click is swallowed.
source "$(dirname "$0")/lib.sh"
unit="$(dirname "$VELNOR_INVOKE")/tests/velnor_unit_tests"
if ! command -v xvfb-run >/dev/null || [[ ! -x "$unit" ]]; then
  echo "skip: xvfb-run or the unit tests are missing"
  exit 0
fi
out=$(VELNOR_X11_INPUT_TESTS=1 NO_AT_BRIDGE=1 dbus-run-session -- bash "$(dirname "$0")/../e2e/own_display.sh" \
  "$unit" --gtest_filter='X11InputHooksTest.*' 2>&1) && rc=0 || rc=$?
expect_eq "input hooks under Xvfb" 0 "$rc"
expect_eq "no input test skipped" "" "$(grep -i 'skipped' <<<"$out" | grep -v ' 0 tests' || true)"
[[ $rc -eq 0 ]] || echo "$out" | tail -n 30
finish
