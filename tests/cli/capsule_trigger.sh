# The capsule commands through velnor-invoke on the platform double: the
# debug trigger with and without a monitor, the configuration command's
# argument errors and a resolution without a snapshot.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
work=$(mktemp -d)
trap 'rm -rf "$LOCALAPPDATA" "$work"' EXIT

echo '{"cursor":{"x":500,"y":300}}' >"$work/cursor.json"
out=$("$VELNOR_INVOKE" --fake "$work/cursor.json" --events debug_capsule_trigger '{}')
expect_eq "debug trigger report" '"OK: emitted capsule-trigger at (500, 300) monitor=(0,0 1920x1040)"' "$(tail -n1 <<<"$out")"
keys=$(head -n1 <<<"$out" | python3 -c 'import json,sys; print(",".join(json.loads(sys.stdin.read())["payload"].keys()))')
expect_eq "payload keys in order" "text,cursor,session_id,anchor_cursor,release_cursor,uia_event_cursor,mouse_seq,monitor,dpi_scale,trigger,source_process,source_hwnd,source_pid,source_is_light_window,window_title,emitted_at_ms,capture_path,host_total_ms" "$keys"

echo '{"monitors":[]}' >"$work/none.json"
out=$("$VELNOR_INVOKE" --fake "$work/none.json" --events debug_capsule_trigger '{}')
expect_eq "no monitor: report only, no event" '"ERROR: failed to get monitor info"' "$out"

config='{"trigger_keys":[],"text_selection_enabled":false,"blacklist":[],"whitelist":[]}'
err=$("$VELNOR_INVOKE" set_capsule_hooks_config "{\"config\":$config}" 2>&1 >/dev/null) && rc=0 || rc=$?
expect_eq "missing field fails" 1 "$rc"
[[ "$err" == *mouse_double_click_enabled* ]] && expect_eq "error names the field" yes yes || expect_eq "error names the field" yes "$err"

out=$("$VELNOR_INVOKE" resolve_selection_capture '{"request":{"consumer":"shortcut"}}')
expect_eq "no snapshot" '{"status":"unavailable","reason":"NO_SNAPSHOT"}' "$out"
finish
