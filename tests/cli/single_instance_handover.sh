# End to end under Xvfb: a first `velnor --autostart` stays hidden; a second
# launch with a sign-in callback link hands it over, exits 0, and the first
# forwards the link to its main window; launch logs never show the link's code.
source "$(dirname "$0")/lib.sh"
for tool in xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "FAIL $tool is not installed"; exit 1; }
done
work=$(tmp_profile)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/appdata/Velnor/config" "$work/run" "$work/home"
chmod 700 "$work/run"
echo '{"local.app.logLevel":"debug"}' >"$work/appdata/Velnor/config/local.json"

cat >"$work/scenario.sh" <<'SCENARIO'
set -u
logs="$LOCALAPPDATA/Velnor/logs"
wait_for() {  # seconds pattern
  for _ in $(seq $(($1 * 10))); do
    if cat "$work/first.out" "$logs"/*.log 2>/dev/null | grep -qF -- "$2"; then return 0; fi
    sleep 0.1
  done
  return 1
}
"$VELNOR_BIN" --autostart >"$work/first.out" 2>&1 &
first=$!
wait_for 60 "launched via autostart, main window stays hidden" && echo "first-hidden=yes" || echo "first-hidden=no"
ls "$XDG_RUNTIME_DIR"/*.sock >/dev/null 2>&1 && echo "socket=yes" || echo "socket=no"
timeout 30 "$VELNOR_BIN" "velnor://auth/callback?code=secret123&state=abc" >"$work/second.out" 2>&1
echo "second-rc=$?"
wait_for 20 "[single-instance] forwarding 1 deep-link URL(s) to frontend" && echo "forwarded=yes" || echo "forwarded=no"
wait_for 5 "[deep-link] single-instance from_autostart=false args=2 deep_link_urls=1 matched=#1:host=auth path=/callback state=3:" \
  && echo "context-line=yes" || echo "context-line=no"
kill -0 "$first" 2>/dev/null && echo "first-alive=yes" || echo "first-alive=no"
kill "$first" 2>/dev/null; wait "$first" 2>/dev/null
true
SCENARIO

out=$(env LOCALAPPDATA="$work/appdata" XDG_RUNTIME_DIR="$work/run" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  work="$work" VELNOR_BIN="$VELNOR_BIN" \
  dbus-run-session -- bash "$(dirname "$0")/../e2e/own_display.sh" bash "$work/scenario.sh" 2>&1)
echo "$out" | sed 's/^/  | /'
for check in first-hidden=yes socket=yes second-rc=0 forwarded=yes context-line=yes first-alive=yes; do
  [[ "$out" == *"$check"* ]] && expect_eq "$check" ok ok || expect_eq "$check" "$check" "missing"
done

preflight="$work/appdata/Velnor/logs/deeplink-preflight.log"
expect_eq "preflight lines" 2 "$(wc -l <"$preflight" 2>/dev/null || echo 0)"
second_line=$(sed -n 2p "$preflight" 2>/dev/null)
[[ "$second_line" == *"from_autostart=false args=2 deep_link_urls=1 matched=#1:host=auth path=/callback state=3:"*" code_present=true error=-" ]] \
  && expect_eq "preflight summary" ok ok || expect_eq "preflight summary" "summary of the callback" "$second_line"
[[ "$(sed -n 1p "$preflight")" == *"from_autostart=true args=2 deep_link_urls=0 matched=none" ]] \
  && expect_eq "preflight autostart" ok ok || expect_eq "preflight autostart" "autostart record" "$(sed -n 1p "$preflight")"
if cat "$preflight" "$work/first.out" "$work/appdata/Velnor/logs"/*.log 2>/dev/null | grep -q secret123; then
  expect_eq "code kept out of the logs" absent present
else
  expect_eq "code kept out of the logs" ok ok
fi
finish
