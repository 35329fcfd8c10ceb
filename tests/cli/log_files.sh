# The log-file commands and the level command through velnor-invoke, over a
# private profile: answers, sorting, the stored level and its error.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
trap 'rm -rf "$LOCALAPPDATA"' EXIT
logs="$LOCALAPPDATA/Velnor/logs"

err=$("$VELNOR_INVOKE" get_latest_log_file '{}' 2>&1 >/dev/null) && rc=0 || rc=$?
expect_eq "empty folder" "1|no .log file found under $logs" "$rc|$err"

mkdir -p "$logs" "$LOCALAPPDATA/Velnor/config"
printf a >"$logs/Velnor_2024-01-01_00-00-00.log"; touch -d '2024-01-01 00:00:00' "$logs/Velnor_2024-01-01_00-00-00.log"
printf bb >"$logs/Velnor.log"; touch -d '2024-01-02 00:00:00' "$logs/Velnor.log"
printf c >"$logs/panic.log"; printf d >"$logs/deeplink-preflight.log"; printf e >"$logs/Velnor.LOG"
expect_eq "newest file" "\"$logs/Velnor.log\"" "$("$VELNOR_INVOKE" get_latest_log_file '{}')"

printf '{"local.app.logLevel": "verbose"}' >"$LOCALAPPDATA/Velnor/config/local.json"
info=$("$VELNOR_INVOKE" get_debug_logs_info '{}')
# latestLogFile first, then the application files, then the panic files.
names=$(grep -o '"name":"[^"]*"' <<<"$info" | tr '\n' ' ')
expect_eq "listed files" '"name":"Velnor.log" "name":"Velnor.log" "name":"Velnor_2024-01-01_00-00-00.log" "name":"panic.log" ' "$names"
[[ "$info" == *"\"localStoreError\":\"invalid local.app.logLevel in $LOCALAPPDATA/Velnor/config/local.json\""* ]] \
  && expect_eq "stored level error" ok ok || expect_eq "stored level error" "invalid local.app.logLevel in …" "$info"
[[ "$info" == *'"effectiveLogLevel":"info","levelSource":"release-default"'* ]] \
  && expect_eq "release default" ok ok || expect_eq "release default" ok "$info"

err=$("$VELNOR_INVOKE" set_runtime_log_level '{"level":"DEBUG"}' 2>&1 >/dev/null) && rc=0 || rc=$?
expect_eq "level in capitals" "1|invalid local.app.logLevel: DEBUG" "$rc|$err"
lines=$(printf '%s\n' '{"cmd":"set_runtime_log_level","args":{"level":"debug"}}' '{"cmd":"get_debug_logs_info","args":{}}' \
  | "$VELNOR_INVOKE" --stdin)
[[ "$(sed -n 1p <<<"$lines")" == '{"ok":{"effectiveLevel":"debug","levelSource":"local-setting","configuredLevel":"debug",'* ]] \
  && expect_eq "level changed" ok ok || expect_eq "level changed" ok "$lines"
[[ "$(sed -n 2p <<<"$lines")" == *'"configuredLogLevel":"debug","effectiveLogLevel":"debug","levelSource":"local-setting"'* ]] \
  && expect_eq "debug pages see the change" ok ok || expect_eq "debug pages see the change" ok "$lines"
finish
