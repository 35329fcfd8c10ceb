# Desktop notifications over GDBus against a tiny notification server on a
# private session bus.
source "$(dirname "$0")/lib.sh"
unit="$(dirname "$VELNOR_INVOKE")/tests/velnor_unit_tests"
if ! command -v dbus-run-session >/dev/null || [[ ! -x "$unit" ]]; then
  echo "skip: dbus-run-session or the unit tests are missing"
  exit 0
fi
out=$(VELNOR_DBUS_TEST=1 dbus-run-session -- "$unit" --gtest_filter='DbusNotifications.*' 2>&1) && rc=0 || rc=$?
expect_eq "notifications over a private session bus" 0 "$rc"
expect_eq "no notification test skipped" "" "$(grep -i 'skipped' <<<"$out" | grep -v ' 0 tests' || true)"
[[ $rc -eq 0 ]] || echo "$out" | tail -n 20
finish
