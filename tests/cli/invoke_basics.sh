# velnor-invoke answers through the real dispatcher: results on stdout with
# status 0, errors on stderr with status 1.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
trap 'rm -rf "$LOCALAPPDATA"' EXIT

out=$("$VELNOR_INVOKE" greet '{"name":"x"}'); rc=$?
expect_eq "greet status" 0 $rc
[[ "$out" == *x* ]] && expect_eq "greet names the caller" yes yes || expect_eq "greet names the caller" yes "$out"

for name in Greet "greet " gree; do
  err=$("$VELNOR_INVOKE" "$name" '{"name":"x"}' 2>&1 >/dev/null) && rc=0 || rc=$?
  expect_eq "not found [$name]" "1|Command $name not found" "$rc|$err"
done

err=$("$VELNOR_INVOKE" --window capsule set_mouse_shortcuts '{"shortcuts":[]}' 2>&1 >/dev/null) || true
expect_eq "main-only refusal" "set_mouse_shortcuts is only allowed from the main window" "$err"

lines=$(printf '%s\n' '{"cmd":"greet","args":{"name":"a"}}' 'not json' '{"window":"ocr","cmd":"get_pre_ga_sqlite_cutoff_debug_info","args":{}}' \
  | "$VELNOR_INVOKE" --stdin)
expect_eq "stdin answers one line per call" 3 "$(wc -l <<<"$lines")"
expect_eq "stdin refusal line" '{"err":"pre-GA SQLite cutoff is only available from the main window"}' "$(sed -n 3p <<<"$lines")"

"$VELNOR_INVOKE" --list-unimplemented | grep -qx greet && expect_eq "greet is implemented" no yes || expect_eq "greet is implemented" yes yes

state=$("$VELNOR_INVOKE" --dump-state get_client_sqlite_db_url '{}' | tail -n 1)
[[ "$state" == '{"state":'* ]] && expect_eq "dump-state prints the double" yes yes || expect_eq "dump-state prints the double" yes "$state"
finish
