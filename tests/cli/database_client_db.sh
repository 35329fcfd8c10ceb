# The client database through velnor-invoke: creation in WAL mode with the
# baseline schema, reloads in later processes, the path policy's refusals,
# the JSON forms of rows and errors, and the reset that keeps an open database.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
work=$(mktemp -d /tmp/velnor-db-cli-XXXXXX)
holder_pid=
cleanup() {
  [[ -n "$holder_pid" ]] && kill "$holder_pid" 2>/dev/null
  rm -rf "$LOCALAPPDATA" "$work"
}
trap cleanup EXIT

data="$LOCALAPPDATA/Velnor/data"
plugins="$LOCALAPPDATA/Velnor/plugins"
db="sqlite:$data/velnor.db"

# One velnor-invoke process running several calls; prints one answer a line.
calls() { printf '%s\n' "$@" | "$VELNOR_INVOKE" --stdin; }
select_call() {  # db query [values]
  printf '{"cmd":"client_sqlite_select","args":{"db":"%s","query":"%s","values":%s}}' "$1" "$2" "${3:-[]}"
}
load_client='{"cmd":"client_sqlite_load_client_db","args":{}}'

out=$("$VELNOR_INVOKE" client_sqlite_load_client_db '{}') && rc=0 || rc=$?
expect_eq "load answers the handle" "0|\"$db\"" "$rc|$out"
[[ -f "$data/velnor.db" ]] && expect_eq "velnor.db created" yes yes || expect_eq "velnor.db created" yes no
# Byte 18 of the header is 2 in write-ahead-log mode.
expect_eq "file is in WAL mode" 2 "$(od -An -tu1 -j18 -N1 "$data/velnor.db" | tr -d ' ')"

schema_query="SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table') AS tables, (SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx%') AS indexes, (SELECT value FROM app_meta WHERE key = 'history_backfill_status') AS seed"
lines=$(calls "$load_client" "$(select_call "$db" "$schema_query")")
expect_eq "baseline tables, indexes and seed" '{"ok":[{"indexes":28,"seed":"done","tables":12}]}' "$(sed -n 2p <<<"$lines")"

everything="SELECT m.*, (SELECT count(*) FROM sqlite_master) AS objects FROM _schema_migrations m"
first=$(calls "$load_client" "$(select_call "$db" "$everything")" | sed -n 2p)
second=$(calls "$load_client" "$(select_call "$db" "$everything")" | sed -n 2p)
[[ "$first" == '{"ok":[{"checksum":[],"description":"desktop_storage_baseline_processing_results_runtime"'* ]] \
  && expect_eq "bookkeeping row" yes yes || expect_eq "bookkeeping row" yes "$first"
expect_eq "a second process changes nothing" "$first" "$second"

# Rows come back keyed by name, ordered by name, with blobs as byte arrays.
row=$(calls "$load_client" "$(select_call "$db" 'SELECT $2 AS b, $1 AS a, x'"'"'00ff'"'"' AS blob, NULL AS n, 2.5 AS r' '[7, 9007199254740993]')" | sed -n 2p)
expect_eq "row JSON form" '{"ok":[{"a":7,"b":9007199254740993,"blob":[0,255],"n":null,"r":2.5}]}' "$row"
err=$(calls "$load_client" "$(select_call "$db" 'SELECT * FROM nowhere')" | sed -n 2p)
expect_eq "SQL error form" '{"err":"error returned from database: (code: 1) no such table: nowhere"}' "$err"

refuse() {  # name handle expected
  local err rc
  err=$("$VELNOR_INVOKE" client_sqlite_load "{\"db\":\"$2\"}" 2>&1 >/dev/null) && rc=0 || rc=$?
  expect_eq "$1" "1|$3" "$rc|$err"
}
refuse "memory database" "sqlite::memory:" "SQLite memory databases are not allowed through client path owner IPC"
refuse "outside plugins" "sqlite:$work/x.db" "extension SQLite database must be under plugins dir: $work/x.db"
refuse "parent segment" "sqlite:$plugins/a/../../x.db" "SQLite path must not contain parent directory segments: $plugins/a/../../x.db"
refuse "relative path" "sqlite:x.db" "SQLite path must be absolute for client path owner IPC: x.db"
refuse "read-only missing file" "sqlite:$plugins/ext/missing.db?mode=ro" "error returned from database: (code: 14) unable to open database file"
expect_eq "nothing created outside" no "$([[ -e $work/x.db ]] && echo yes || echo no)"
expect_eq "read-only load created nothing" no "$([[ -e $plugins/ext ]] && echo yes || echo no)"

# A database held open by a running process survives the reset.
rm -f "$data/velnor.db.pre-ga-cutoff-epoch"
mkfifo "$work/in"
"$VELNOR_INVOKE" --stdin <"$work/in" >"$work/out" &
holder_pid=$!
exec 3>"$work/in"
echo "$load_client" >&3
for _ in $(seq 100); do [[ -s "$work/out" ]] && break; sleep 0.05; done
err=$("$VELNOR_INVOKE" prepare_pre_ga_sqlite_cutoff '{}' 2>&1 >/dev/null) || true
expect_eq "open database is kept" "delete $data/velnor.db: the database is open in a running process" "$err"
expect_eq "no marker while open" no "$([[ -e $data/velnor.db.pre-ga-cutoff-epoch ]] && echo yes || echo no)"
exec 3>&-
wait "$holder_pid" || true
holder_pid=
out=$("$VELNOR_INVOKE" prepare_pre_ga_sqlite_cutoff '{}')
[[ "$out" == *'"performedReset":true'*'"markerWritten":true'* ]] && expect_eq "reset once closed" yes yes || expect_eq "reset once closed" yes "$out"
expect_eq "database deleted" no "$([[ -e $data/velnor.db ]] && echo yes || echo no)"
finish
