#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own. The server picks a free
# display number itself (-displayfd), and it never resets when its last
# client leaves, which would cut off the next one.
#   own_display.sh COMMAND [ARGS...]   (VELNOR_E2E_SCREEN: WIDTHxHEIGHTxDEPTH, 1280x1024x24 by default)
set -uo pipefail
numfile="$(mktemp /tmp/velnor-display-XXXXXX)"
# Two servers starting at the same moment can both claim one display number
# (the loser may take the winner's lock file for a stale one), so starts take
# turns under a lock until the server has announced its number.
exec 9>/tmp/velnor-xvfb-start.lock
flock 9
Xvfb -displayfd 3 -screen 0 "${VELNOR_E2E_SCREEN:-1280x1024x24}" -nolisten tcp -noreset 3>"$numfile" 9>&- 2>/dev/null &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -f "$numfile"' EXIT
for _ in $(seq 400); do
  [[ -s "$numfile" ]] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
exec 9>&-
[[ -s "$numfile" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$numfile")"
# What the session bus starts from now on (the accessibility bus and its
# registry among them) must use this display too: on the outer one they would
# find another test's accessibility bus through its root window property.
if [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  dbus-update-activation-environment DISPLAY || echo "the session bus keeps its old DISPLAY" >&2
fi
status=0
"$@" || status=$?
exit $status
