# The Secret Service store and the credentials service against a real
# gnome-keyring on a private session bus (temporary HOME and runtime folder).
source "$(dirname "$0")/lib.sh"

unit="$(dirname "$VELNOR_INVOKE")/tests/velnor_unit_tests"
if ! command -v gnome-keyring-daemon >/dev/null || ! command -v dbus-run-session >/dev/null; then
  echo "SKIP: gnome-keyring or dbus-run-session is not installed (packages gnome-keyring, dbus)"
  exit 0
fi
[[ -x "$unit" ]] || { echo "FAIL: unit test binary not found at $unit"; exit 1; }

home=$(mktemp -d /tmp/velnor-keyring-XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

# The daemon lives on the private bus and leaves with it.
status=0
out=$(dbus-run-session -- bash -c '
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || { echo "keyring did not start"; exit 3; }
  VELNOR_KEYRING_TEST=1 "$1" --gtest_filter="LibsecretKeyringTest.*" --gtest_brief=1 2>&1
' bash "$unit" 2>&1) || status=$?
echo "$out"
expect_eq "keyring tests pass" 0 "$status"
expect_eq "no keyring test skipped" "" "$(grep -i 'skipped' <<<"$out" | grep -v ' 0 tests' || true)"

# The same daemon without a "login" collection and without a prompter.
rm -rf "$home/data/keyrings"
status=0
out=$(dbus-run-session -- bash -c '
  gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || { echo "keyring did not start"; exit 3; }
  VELNOR_KEYRING_TEST=no-login "$1" --gtest_filter="LibsecretNoDefaultKeyringTest.*" --gtest_brief=1 2>&1
' bash "$unit" 2>&1) || status=$?
echo "$out"
expect_eq "keyring without a default collection" 0 "$status"
expect_eq "that test ran" "" "$(grep -i 'skipped' <<<"$out" | grep -v ' 0 tests' || true)"
finish
