# velnor-invoke on a real X server with two monitors (xrandr --setmonitor):
# start_screenshot_overlay opens the native overlay; an XTest drag across
# the boundary ends with ocr:capture:done, a 10 x 3 drag ends nothing,
# Escape and a right click each end with one ocr:capture:cancel.
source "$(dirname "$0")/lib.sh"
if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null || ! command -v xrandr >/dev/null; then
  echo "skip: xvfb-run, xdotool or xrandr is missing"
  exit 0
fi
body="$(mktemp /tmp/velnor-cli-XXXXXX.sh)"
cat >"$body" <<'INNER'
set -u
xrandr --setmonitor velnor-left 640/640x1024/1024+0+0 screen >/dev/null
xrandr --setmonitor velnor-right 640/640x1024/1024+640+0 none >/dev/null
export LOCALAPPDATA="$(mktemp -d /tmp/velnor-cli-XXXXXX)"
fifo="$(mktemp -u /tmp/velnor-cli-XXXXXX)"
mkfifo "$fifo"
out="$(mktemp /tmp/velnor-cli-XXXXXX)"
"$VELNOR_INVOKE" --platform x11 --events --stdin <"$fifo" >"$out" 2>/dev/null &
pid=$!
exec 7>"$fifo"
wait_for() {  # pattern count
  for _ in $(seq 600); do  # 30 s: a busy machine
    [[ $(grep -c -- "$1" "$out") -ge $2 ]] && return 0
    sleep 0.05
  done
  return 1
}
start() {
  echo "{\"window\":\"main\",\"cmd\":\"start_screenshot_overlay\",\"args\":{\"sessionId\":$1}}" >&7
  wait_for '"actualProvider":"native"' "$2"
}
start 1 1
xdotool mousemove 600 100 mousedown 1 mousemove 650 150 mousemove 700 200 mouseup 1
wait_for '"event":"ocr:capture:done"' 1
start 2 2
# The overlay reads its input in order: a small drag that wrongly ended the
# capture would show as a second done before the Escape's cancel.
xdotool mousemove 100 100 mousedown 1 mousemove 105 102 mousemove 110 103 mouseup 1
xdotool key Escape
wait_for '"event":"ocr:capture:cancel"' 1
start 3 3
xdotool mousemove 300 300 click 3
wait_for '"event":"ocr:capture:cancel"' 2
exec 7>&-
wait "$pid"
grep '"event":"ocr:capture' "$out"
rm -rf "$out" "$fifo" "$LOCALAPPDATA"
INNER
out=$(VELNOR_INVOKE="$VELNOR_INVOKE" dbus-run-session -- bash "$(dirname "$0")/../e2e/own_display.sh" bash "$body" 2>&1)
rm -f "$body"
expect_eq "a drag across the boundary is one capture" \
  '{"event":"ocr:capture:done","target":null,"payload":{"sessionId":1,"croppedPath":"PATH","cropWidth":100,"cropHeight":100}}' \
  "$(echo "$out" | grep 'capture:done' | sed -E 's/"croppedPath":"[^"]*"/"croppedPath":"PATH"/')"
expect_eq "a small drag ends nothing, Escape and a right click cancel once each" \
  '{"event":"ocr:capture:cancel","target":null,"payload":{"sessionId":2}}
{"event":"ocr:capture:cancel","target":null,"payload":{"sessionId":3}}' \
  "$(echo "$out" | grep 'capture:cancel')"
finish
