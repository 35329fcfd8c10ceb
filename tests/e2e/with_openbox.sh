#!/usr/bin/env bash
# Runs a command on the current display under the openbox window manager
# (focus and stacking follow a real window manager there).
#   with_openbox.sh COMMAND [ARGS...]
set -uo pipefail
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; }
# Starts openbox and waits until it manages the screen and stays; a busy
# machine can take a while, and windows mapped before it manages the screen
# would be placed by its policy instead.
start_wm() {
  openbox --sm-disable >>"$HOME/openbox.log" 2>&1 &
  wm=$!
  for _ in $(seq 300); do wm_ready && break; kill -0 $wm 2>/dev/null || return 1; sleep 0.1; done
  sleep 0.3
  kill -0 $wm 2>/dev/null && wm_ready
}
# Seen on a loaded machine: openbox managed the screen and was gone a moment
# later; a start counts once it still holds the screen after a short settle.
ready=0
for attempt in 1 2 3; do
  if start_wm && sleep 0.5 && kill -0 $wm 2>/dev/null && wm_ready; then ready=1; break; fi
  kill $wm 2>/dev/null; wait $wm 2>/dev/null
  echo "openbox attempt $attempt did not hold the screen (exit status $?)" >&2
done
if [[ $ready -ne 1 ]]; then
  echo "openbox did not start on $DISPLAY" >&2
  cat "$HOME/openbox.log" >&2
  exit 1
fi
status=0
"$@" || status=$?
kill $wm 2>/dev/null || true
exit $status
