# The real program on a first start: a settings.json nested 200,000 levels deep
# is moved aside, temporary files of ended processes are removed (a live one's
# stay), SIGTERM while the pages write their settings ends it with status 0
# after the pending saves, the store holds one commit record per revision,
# and the storage is private. Needs a display: alone, the script starts one.
source "$(dirname "$0")/lib.sh"
if [[ -z "${DISPLAY:-}" ]]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
profile=$(tmp_profile)
sleep 60 & live=$!
trap 'kill "$live" 2>/dev/null; rm -rf "$profile"' EXIT
bash -c 'exit 0' & dead=$!; wait "$dead"
config="$profile/Velnor/config"
mkdir -p "$config" "$profile/run"
chmod 700 "$profile/run"
python3 -c 'import sys; sys.stdout.write("[" * 200000 + "]" * 200000)' >"$config/settings.json"
for name in ".settings.json.tmp-$dead-0" ".window-state.json.tmp-$dead-3" ".settings.json.tmp-$live-1"; do
  printf '{' >"$config/$name"
done

LOCALAPPDATA="$profile" XDG_RUNTIME_DIR="$profile/run" "$VELNOR_BIN" >"$profile/out.txt" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q '__mutationCommit' "$config/settings.json" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
# The main window's page is now committing every setting, its saves pending.
started=$(date +%s%N)
kill -TERM "$pid"
rc=0; wait "$pid" || rc=$?
elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
echo "exit after ${elapsed_ms} ms"
expect_eq "SIGTERM ends the program with status 0" 0 "$rc"
(( elapsed_ms < 10000 )) && expect_eq "it leaves promptly" ok ok || expect_eq "it leaves promptly" "< 10000 ms" "$elapsed_ms ms"
grep -q 'Terminated received; quitting' "$profile/out.txt" "$profile/Velnor/logs/"*.log 2>/dev/null \
  && expect_eq "the signal is logged" ok ok || expect_eq "the signal is logged" "a log line" "none"

expect_eq "the deep file is kept aside" 1 "$(ls "$config" | grep -c '^settings\.json\.corrupt-[0-9]*$' || true)"
expect_eq "temporary files left: the live process's only" ".settings.json.tmp-$live-1" "$(ls -A "$config" | grep -- '\.tmp-' | tr '\n' ' ' | sed 's/ $//')"
expect_eq "the single-instance socket is removed" "" "$(ls -A "$profile/run" | grep '\.sock$' || true)"

check=$(python3 - "$config/settings.json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
revision = data["__revision"]
commits = [v for k, v in data.items() if k.startswith("__mutationCommit:")]
revisions = {c["revision"] for c in commits}
by_id = {c["mutationId"]: c for c in commits}
hidden = [k for k, v in data.items() if isinstance(v, dict) and v.get("__velnorStoreEnvelope") == 1
          and (v["mutationId"] not in by_id or by_id[v["mutationId"]]["revision"] != v["revision"] or v["revision"] > revision)]
print(revision > 0, len(commits) == revision, revisions == set(range(1, revision + 1)), hidden)
PY
) || check="unreadable settings.json"
expect_eq "one commit record per revision, every envelope committed" "True True True []" "$check"

mode() { stat -c '%a' "$1"; }
expect_eq "storage root private" 700 "$(mode "$profile/Velnor")"
for dir in config data logs webview; do
  [[ -d "$profile/Velnor/$dir" ]] && expect_eq "$dir/ private" 700 "$(mode "$profile/Velnor/$dir")"
done
open_files=$(find "$config" "$profile/Velnor/logs" -type f ! -perm 600 -printf '%f ' 2>/dev/null)
expect_eq "files of config/ and logs/ are 0600" "" "$open_files"
finish
