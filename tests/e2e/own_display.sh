#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own. The server picks a free
# display number itself (-displayfd), so tests that run side by side never
# end up on one display, as `xvfb-run -a` can when two start at once; and it
# never resets when its last client leaves, which would cut off the next one.
#   own_display.sh COMMAND [ARGS...]
set -uo pipefail
numfile="$(mktemp /tmp/velnor-display-XXXXXX)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$numfile" 2>/dev/null &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -f "$numfile"' EXIT
for _ in $(seq 400); do
  [[ -s "$numfile" ]] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
[[ -s "$numfile" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$numfile")"
status=0
"$@" || status=$?
exit $status
