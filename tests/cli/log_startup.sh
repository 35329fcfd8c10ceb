# The real program writes its start-up log lines to Velnor.log in the logs
# folder, at the level stored in local.json. Needs a display: under
# scripts/test one is there; alone, the script starts its own.
source "$(dirname "$0")/lib.sh"
if [[ -z "${DISPLAY:-}" ]]; then
  exec dbus-run-session -- bash "$(dirname "$0")/../e2e/own_display.sh" bash "$0" "$@"
fi
profile=$(tmp_profile)
trap 'rm -rf "$profile"' EXIT

# Starts the program, waits (at most 20 s) for a line in Velnor.log, stops it.
start_until_line() {  # local.json content ("" for none), expected line part
  local dir="$profile/$RANDOM" log
  mkdir -p "$dir/Velnor/config"
  [[ -n "$1" ]] && printf '%s' "$1" >"$dir/Velnor/config/local.json"
  log="$dir/Velnor/logs/Velnor.log"
  mkdir -m 700 "$dir/run"  # a single-instance socket of its own: other tests may run the program too
  LOCALAPPDATA="$dir" XDG_RUNTIME_DIR="$dir/run" "$VELNOR_BIN" >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 1 100); do
    grep -qF -- "$2" "$log" 2>/dev/null && break
    sleep 0.2
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  cat "$log" 2>/dev/null
}

has_line() {  # name, text, expected line part
  if grep -qF -- "$3" <<<"$2"; then expect_eq "$1" ok ok; else expect_eq "$1" "$3" "$2"; fi
}

text=$(start_until_line "" "[logs] startup")
has_line "default level" "$text" "INFO  velnor_lib [logs] startup configured=none effective=info source=release-default"

text=$(start_until_line '{"local.app.logLevel": "verbose"}' "[logs] local-store read failed")
has_line "invalid stored level" "$text" "WARN  velnor_lib [logs] local-store read failed: invalid local.app.logLevel in "

text=$(start_until_line '{"local.app.logLevel": "debug"}' "[logs] local-store path=")
has_line "stored debug level" "$text" "INFO  velnor_lib [logs] startup configured=debug effective=debug source=local-setting"
has_line "store path at debug" "$text" "DEBUG velnor_lib [logs] local-store path="
finish
