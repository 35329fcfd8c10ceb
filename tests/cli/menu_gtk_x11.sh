# GTK menus (popups, menu bars, accelerators) and tray icons on a real X
# display: the unit tests that skip without one, run under Xvfb.
source "$(dirname "$0")/lib.sh"
unit_tests="$(dirname "$VELNOR_INVOKE")/tests/velnor_unit_tests"
runner="$VELNOR_SOURCE/tests/e2e/run_with_wm.sh"
status=0
out="$(bash "$runner" "$unit_tests" --gtest_filter='MenuGtk.*:TrayGtk.*' 2>&1)" || status=$?
if [[ $status -eq 77 ]]; then echo "SKIP: no Xvfb or openbox"; exit 0; fi
if [[ $status -ne 0 ]]; then echo "$out"; else echo "$out" | grep -E "PASSED" || true; fi
expect_eq "GTK menus and tray icons under X11" 0 "$status"
skipped="$(echo "$out" | grep -c "^\[  SKIPPED \]" || true)"
expect_eq "nothing skipped with a display" 0 "$skipped"
finish
