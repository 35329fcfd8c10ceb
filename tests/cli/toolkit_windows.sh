# The window toolkit commands through velnor-invoke on the double: the light
# window's placement, sizes, quit and restart, temporary files, and the drag
# refusals.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
scenario="$LOCALAPPDATA/scenario.json"
trap 'rm -rf "$LOCALAPPDATA"' EXIT
cat >"$scenario" <<'JSON'
{"monitors":[{"x":0,"y":0,"width":1920,"height":1080,"workArea":{"x":0,"y":0,"width":1920,"height":1040},"scale":1.25}],
 "windows":{"capsule":{"x":0,"y":0,"width":300,"height":50,"visible":false,"focused":false},
            "main":{"x":10,"y":10,"width":1000,"height":800,"visible":true,"focused":true}}}
JSON

state=$("$VELNOR_INVOKE" --fake "$scenario" --dump-state position_and_show_light_window \
  '{"label":"capsule","width":320,"height":48,"x":100.2,"y":50.6}' | tail -n 1)
capsule=$(jq -c '.state.windows.capsule | [.x,.y,.width,.height,.visible,.alwaysOnTop,.focused]' <<<"$state")
expect_eq "light window placed at scale 1.25" '[125,63,400,60,true,true,false]' "$capsule"
expect_eq "focus stays where it was" true "$(jq '.state.windows.main.focused' <<<"$state")"

err=$("$VELNOR_INVOKE" position_and_show_light_window '{"label":"nope","width":1,"height":1,"x":0,"y":0}' 2>&1 >/dev/null) || true
expect_eq "light window missing" "Window 'nope' not found" "$err"

lines=$(printf '%s\n' \
  '{"cmd":"animate_window_size","args":{"label":"capsule","toWidth":480,"toHeight":200,"durationMs":150}}' \
  '{"cmd":"get_window_frame_state","args":{"label":"capsule"}}' \
  '{"cmd":"toggle_window_maximize","args":{"label":"main"}}' \
  '{"cmd":"debug_window_move_health_check","args":{"steps":4,"intervalMs":1}}' \
  '{"cmd":"start_window_drag","args":{},"window":"main"}' \
  | "$VELNOR_INVOKE" --fake "$scenario" --stdin --dump-state)
expect_eq "animation answers null" '{"ok":null}' "$(sed -n 1p <<<"$lines")"
expect_eq "frame state" '{"ok":{"label":"capsule","visible":false,"focused":false,"maximized":false}}' "$(sed -n 2p <<<"$lines")"
expect_eq "maximize toggled" true "$(sed -n 3p <<<"$lines" | jq '.ok.maximized')"
expect_eq "health check report" '4 true' "$(sed -n 4p <<<"$lines" | jq -r '"\(.ok.stepsCompleted) \(.ok.restored)"')"
expect_eq "drag with the button up starts and ends" '{"ok":null}' "$(sed -n 5p <<<"$lines")"
expect_eq "animated to the target" '[600,250]' "$(tail -n 1 <<<"$lines" | jq -c '.state.windows.capsule | [.width,.height]')"

state=$("$VELNOR_INVOKE" --dump-state quit_app '{}' | tail -n 1)
expect_eq "quit exits with 0" 0 "$(jq '.state.exitRequested' <<<"$state")"
state=$("$VELNOR_INVOKE" --dump-state restart_app '{}' | tail -n 1)
expect_eq "restart requested" true "$(jq '.state.restartRequested' <<<"$state")"

state=$("$VELNOR_INVOKE" --dump-state open_app_data_dir '{}' | tail -n 1)
expect_eq "data folder opened" "[\"$LOCALAPPDATA/Velnor/data\"]" "$(jq -c '.state.opened' <<<"$state")"

tmpdir="${TMPDIR:-/tmp}/velnor-$(id -u)"
mkdir -p -m 0700 "$tmpdir"
victim=$(mktemp "$tmpdir/cli-XXXXXX.png")
expect_eq "temp file deleted" null "$("$VELNOR_INVOKE" delete_temp_file "{\"path\":\"$victim\"}")"
[[ -e "$victim" ]] && expect_eq "temp file gone" no yes || expect_eq "temp file gone" no no
err=$("$VELNOR_INVOKE" delete_temp_file "{\"path\":\"$tmpdir/../etc-passwd\"}" 2>&1 >/dev/null) || true
expect_eq "climbing out refused" "delete_temp_file: path must be inside temp dir: $tmpdir/../etc-passwd" "$err"

unimplemented=$("$VELNOR_INVOKE" --list-unimplemented)
for cmd in position_and_show_light_window animate_window_size auto_resize_height get_window_frame_state \
  toggle_window_maximize set_acrylic_tint set_light_window_acrylic set_webview_background make_webview_transparent \
  debug_window_move_health_check debug_window_resize_health_check start_window_drag debug_window_drag_perf_probe \
  quit_app restart_app open_app_data_dir delete_temp_file show_main_window ensure_ocr_window show_ocr_window; do
  grep -qx "$cmd" <<<"$unimplemented" && expect_eq "$cmd implemented" yes no || true
done
finish
