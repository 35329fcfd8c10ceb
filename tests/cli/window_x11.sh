# The window commands on real GTK windows: Xvfb with openbox (focus and
# stacking need a window manager), via the unit tests that run only there.
source "$(dirname "$0")/lib.sh"
unit_tests="$(dirname "$VELNOR_INVOKE")/tests/velnor_unit_tests"
runner="$VELNOR_SOURCE/tests/e2e/run_with_wm.sh"
status=0
VELNOR_X11_WINDOW_TESTS=1 bash "$runner" "$unit_tests" --gtest_filter='WindowX11.*' --gtest_brief=1 || status=$?
if [[ $status -eq 77 ]]; then echo "SKIP: no Xvfb or openbox"; exit 0; fi
expect_eq "window commands under X11" 0 "$status"
finish
