# Window commands through velnor-invoke on the platform double: the panel
# placed near the cursor on a scaled monitor, lifecycle versions guarding a
# late hide, and pins written to settings.json.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
trap 'rm -rf "$LOCALAPPDATA"' EXIT

scenario="$LOCALAPPDATA/scenario.json"
cat >"$scenario" <<'JSON'
{"monitors":[{"x":0,"y":0,"width":2880,"height":1800,"workArea":{"x":0,"y":0,"width":2880,"height":1680},"scale":1.5}],
 "windows":{"translation":{"x":0,"y":0,"width":600,"height":900,"visible":false,"focused":false},
            "main":{"visible":true,"focused":true}},
 "nowMs":1700000000000}
JSON

out=$("$VELNOR_INVOKE" --fake "$scenario" --dump-state show_translation_near_cursor \
  '{"x":2850,"y":1650,"openIntent":"explicitOpen"}')
expect_eq "near-cursor record" \
  '{"label":"translation","version":1,"intent":"show","openIntent":"explicitOpen","settlingUntilMs":1700000001000}' \
  "$(head -n 1 <<<"$out")"
panel=$(tail -n 1 <<<"$out" | jq -c '.state.windows.translation | [.x, .y, .width, .height, .visible, .focused]')
expect_eq "panel clamped into the work area, shown and focused" '[2280,780,600,900,true,true]' "$panel"

lines=$(printf '%s\n' \
  '{"cmd":"show_window_no_activate","args":{"label":"capsule","topmost":false}}' \
  '{"cmd":"hide_window","args":{"label":"capsule"}}' \
  '{"cmd":"show_window_no_activate","args":{"label":"capsule"}}' \
  '{"cmd":"hide_window_if_lifecycle_current","args":{"label":"capsule","expectedVersion":2,"expectedIntent":"hide"}}' \
  '{"cmd":"hide_window","args":{"label":"capsule"}}' \
  '{"afterMs":500,"cmd":"hide_window_if_lifecycle_current","args":{"label":"capsule","expectedVersion":4,"expectedIntent":"hide"}}' \
  '{"cmd":"get_window_lifecycle_state","args":{"label":"capsule"}}' \
  '{"cmd":"hide_window","args":{"label":"Capsule"}}' \
  | "$VELNOR_INVOKE" --fake "$scenario" --stdin --dump-state)
expect_eq "first show" '{"ok":{"label":"capsule","version":1,"intent":"show"}}' "$(sed -n 1p <<<"$lines")"
expect_eq "a stale hide does nothing" '{"ok":false}' "$(sed -n 4p <<<"$lines")"
expect_eq "the current hide is re-applied" '{"ok":true}' "$(sed -n 6p <<<"$lines")"
expect_eq "record after the guarded hide" '{"ok":{"label":"capsule","version":4,"intent":"hide"}}' "$(sed -n 7p <<<"$lines")"
expect_eq "labels are exact" '{"err":"Window '"'"'Capsule'"'"' not found"}' "$(sed -n 8p <<<"$lines")"
capsule=$(tail -n 1 <<<"$lines" | jq -c '.state.windows.capsule | [.visible, .focused]')
expect_eq "capsule hidden, never focused" '[false,false]' "$capsule"
expect_eq "main kept the focus" true "$(tail -n 1 <<<"$lines" | jq '.state.windows.main.focused')"

"$VELNOR_INVOKE" set_translation_pinned '{"pinned":true}' >/dev/null
"$VELNOR_INVOKE" set_ocr_pinned '{"pinned":false}' >/dev/null
settings="$LOCALAPPDATA/Velnor/config/settings.json"
expect_eq "pins saved as plain booleans" '[true,false]' "$(jq -c '[.translationPinned, .ocrPinned]' "$settings")"

err=$("$VELNOR_INVOKE" set_window_topmost '{"label":"translation"}' 2>&1 >/dev/null) || true
expect_eq "missing argument" \
  'invalid args `topmost` for command `set_window_topmost`: command set_window_topmost missing required key topmost' "$err"
finish
