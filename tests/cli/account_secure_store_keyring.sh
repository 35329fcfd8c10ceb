# The account token commands against a real gnome-keyring on a private
# session bus: the item lands under the account's service and user name with
# the value as given, and clearing removes it (twice answers null twice).
source "$(dirname "$0")/lib.sh"
if ! command -v gnome-keyring-daemon >/dev/null || ! command -v dbus-run-session >/dev/null || ! command -v secret-tool >/dev/null; then
  echo "SKIP: gnome-keyring, secret-tool or dbus-run-session is not installed (packages gnome-keyring, libsecret-tools, dbus)"
  exit 0
fi
home=$(mktemp -d /tmp/velnor-account-keyring-XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" LOCALAPPDATA="$home/profile"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
ns="direct:$(printf '0f%.0s' {1..32})"

out=$(dbus-run-session -- bash -c '
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || { echo "keyring did not start"; exit 3; }
  call() { "$VELNOR_INVOKE" --secrets keyring "$1" "$2" 2>&1; }
  ns=$1
  call account_secure_token_set "{\"namespace\":\"$ns\",\"token\":\" tok-1 \"}"
  echo "keyring=[$(secret-tool lookup service com.velnor.desktop-auth account "desktop-session-token:$ns")]"
  call account_web_login_ticket_set "{\"namespace\":\"$ns\",\"ticket\":\"tk\"}"
  call account_secure_token_get "{\"namespace\":\"$ns\"}"
  call account_secure_token_clear "{\"namespace\":\"$ns\"}"
  call account_secure_token_clear "{\"namespace\":\"$ns\"}"
  echo "after=[$(secret-tool lookup service com.velnor.desktop-auth account "desktop-session-token:$ns" || true)]"
  echo "ticket=[$(secret-tool lookup service com.velnor.desktop-auth account "desktop-web-login-ticket:$ns")]"
' bash "$ns" 2>/dev/null) || true
expect_eq "token kept in the keyring, cleared twice" 'null
keyring=[ tok-1 ]
null
" tok-1 "
null
null
after=[]
ticket=[tk]' "$out"
finish
