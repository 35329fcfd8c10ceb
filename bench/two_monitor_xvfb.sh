# Sourced by the screen benchmarks: starts an Xvfb display of its own,
# 3840 x 1080 split into two 1920 x 1080 monitors (xrandr --setmonitor), and
# exports DISPLAY; stop_two_monitor_xvfb ends it.
numfile="$(mktemp /tmp/velnor-display-XXXXXX)"
Xvfb -displayfd 3 -screen 0 3840x1080x24 -nolisten tcp -noreset 3>"$numfile" 2>/dev/null &
xvfb_server=$!
stop_two_monitor_xvfb() { kill $xvfb_server 2>/dev/null; wait $xvfb_server 2>/dev/null; rm -f "$numfile"; }
for _ in $(seq 400); do
  [[ -s "$numfile" ]] && break
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$numfile")"
xrandr --setmonitor velnor-left 1920/508x1080/286+0+0 screen >/dev/null
xrandr --setmonitor velnor-right 1920/508x1080/286+1920+0 none >/dev/null
