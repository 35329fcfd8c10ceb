# Global key grabs on a real X server: xdotool presses a grabbed chord.
source "$(dirname "$0")/lib.sh"
unit="$(dirname "$VELNOR_INVOKE")/tests/velnor_unit_tests"
if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null || [[ ! -x "$unit" ]]; then
  echo "skip: xvfb-run, xdotool or the unit tests are missing"
  exit 0
fi
out=$(VELNOR_X11_KEY_TESTS=1 NO_AT_BRIDGE=1 dbus-run-session -- bash "$(dirname "$0")/../e2e/own_display.sh" \
  "$unit" --gtest_filter='X11GlobalKeys.*' 2>&1) && rc=0 || rc=$?
expect_eq "global key grab under Xvfb" 0 "$rc"
expect_eq "no key test skipped" "" "$(grep -i 'skipped' <<<"$out" | grep -v ' 0 tests' || true)"
[[ $rc -eq 0 ]] || echo "$out" | tail -n 20
finish
