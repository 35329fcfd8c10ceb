# Screen capture on a real X server (Xvfb): grabs of two monitors split by
# xrandr, and the native overlay driven with XTest, its look read from the
# screen; once without a compositing manager and once under xcompmgr.
source "$(dirname "$0")/lib.sh"
unit="$(dirname "$VELNOR_INVOKE")/tests/velnor_unit_tests"
if ! command -v xvfb-run >/dev/null || ! command -v xrandr >/dev/null || [[ ! -x "$unit" ]]; then
  echo "skip: xvfb-run, xrandr or the unit tests are missing"
  exit 0
fi
e2e="$(cd "$(dirname "$0")/../e2e" && pwd)"
out=$(VELNOR_REQUIRE_X11=1 dbus-run-session -- bash "$e2e/own_display.sh" \
  "$unit" --gtest_filter='X11Screenshot.*' 2>&1) && rc=0 || rc=$?
expect_eq "capture and overlay under Xvfb" 0 "$rc"
[[ $rc -eq 0 ]] || echo "$out" | tail -n 30
if command -v xcompmgr >/dev/null; then
  # The overlay's look under a compositor: xcompmgr runs until the tests end.
  composited='xcompmgr >/dev/null 2>&1 & cm=$!
    for _ in $(seq 600); do /usr/bin/python3 "$1/root_pixel.py" compositing && break; sleep 0.05; done
    "$2" --gtest_filter=X11Screenshot.TheOverlay*; rc=$?; kill $cm; exit $rc'
  out=$(VELNOR_REQUIRE_X11=1 dbus-run-session -- bash "$e2e/own_display.sh" \
    bash -c "$composited" composited "$e2e" "$unit" 2>&1) && rc=0 || rc=$?
  expect_eq "the overlay's look under xcompmgr" 0 "$rc"
  [[ $rc -eq 0 ]] || echo "$out" | tail -n 30
else
  echo "skip: xcompmgr is missing (the overlay's look under a compositor)"
fi
finish
