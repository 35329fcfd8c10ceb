# The light window's position animation through velnor-invoke on the double:
# nine eased moves ending on the target, and a second call 50 ms into the
# first one leaving the window at the second target.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
scenario="$LOCALAPPDATA/scenario.json"
trap 'rm -rf "$LOCALAPPDATA"' EXIT
cat >"$scenario" <<'JSON'
{"monitors":[{"x":0,"y":0,"width":3840,"height":2160,"workArea":{"x":0,"y":0,"width":3840,"height":2120},"scale":2.0}],
 "windows":{"capsule":{"x":0,"y":0,"width":640,"height":480,"visible":false,"focused":false},
            "main":{"x":10,"y":10,"width":1000,"height":800,"visible":true,"focused":true}}}
JSON
move() {  # id fromX fromY toX toY [afterMs]
  printf '{"id":%s,"cmd":"animate_light_window_position","args":{"label":"capsule","fromX":%s,"fromY":%s,"toX":%s,"toY":%s,"width":320,"height":240,"durationMs":150}%s}\n' \
    "$1" "$2" "$3" "$4" "$5" "${6:+,\"afterMs\":$6}"
}

out=$(move 1 100 100 400 300 | "$VELNOR_INVOKE" --fake "$scenario" --stdin --dump-state)
expect_eq "answered null" '{"id":1,"ok":null}' "$(head -n 1 <<<"$out")"
state=$(tail -n 1 <<<"$out")
expect_eq "nine moves" 9 "$(jq '[.state.windowMoves[] | select(.label == "capsule")] | length' <<<"$state")"
expect_eq "last move on the target" '[800,600]' "$(jq -c '[.state.windowMoves[] | select(.label == "capsule")] | last | [.x,.y]' <<<"$state")"
expect_eq "shown above, focus kept" '[true,true,false,true]' \
  "$(jq -c '[.state.windows.capsule.visible, .state.windows.capsule.alwaysOnTop, .state.windows.capsule.focused, .state.windows.main.focused]' <<<"$state")"
expect_eq "the last step 133 ms after the first" 133 "$(jq '.state.monotonicMs' <<<"$state")"

# The second call goes out 50 ms after the first one has made its first step.
capsule_x() { jq '(.ok // [])[] | select(.label? == "capsule") | .x'; }
coproc INVOKE { "$VELNOR_INVOKE" --fake "$scenario" --stdin --dump-state; }
invoke_pid=$INVOKE_PID
move 1 0 0 450 450 >&"${INVOKE[1]}"
for _ in $(seq 1200); do
  # afterMs 0 lets the UI queue run (the animation's first step) without moving the clock.
  echo '{"afterMs":0,"cmd":"debug_list_windows","args":{}}' >&"${INVOKE[1]}"
  read -r line <&"${INVOKE[0]}"
  x=$(capsule_x <<<"$line")
  [[ -n $x && $x != 0 ]] && break
  sleep 0.05
done
move 2 150 150 50 40 50 >&"${INVOKE[1]}"
exec {INVOKE[1]}>&-
rest=$(cat <&"${INVOKE[0]}")
wait "$invoke_pid" 2>/dev/null || true
state=$(tail -n 1 <<<"$rest")
expect_eq "both answered" '[1,2]' "$(grep '"id"' <<<"$rest" | jq -s -c 'map(.id) | sort')"
expect_eq "window at the second target" '[100,80]' "$(jq -c '.state.windows.capsule | [.x,.y]' <<<"$state")"
expect_eq "the first stopped after four steps" 13 "$(jq '[.state.windowMoves[] | select(.label == "capsule")] | length' <<<"$state")"

err=$("$VELNOR_INVOKE" animate_light_window_position \
  '{"label":"nope","fromX":0,"fromY":0,"toX":1,"toY":1,"width":1,"height":1,"durationMs":150}' 2>&1 >/dev/null) || true
expect_eq "missing window" "Window 'nope' not found" "$err"
finish
