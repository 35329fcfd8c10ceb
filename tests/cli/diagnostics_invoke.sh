# The diagnostic readings through velnor-invoke: the memory of its own
# process tree read from /proc, and the log text of a feedback report.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
trap 'rm -rf "$LOCALAPPDATA"' EXIT
logs="$LOCALAPPDATA/Velnor/logs"

unimplemented=$("$VELNOR_INVOKE" --list-unimplemented)
expect_eq "both commands implemented" "" "$(grep -E '^(debug_process_memory_snapshot|collect_user_report_bundle)$' <<<"$unimplemented")"

snapshot=$("$VELNOR_INVOKE" debug_process_memory_snapshot '{}')
expect_eq "the invoker is the root, read in full" "velnor-invoke|True|True|True" "$(python3 -c '
import json, sys, os
s = json.loads(sys.argv[1])
root = s["root"]
print("|".join([root["name"], str(root["pid"] == s["rootPid"]), str(root["privateBytes"] is not None and root["privateBytes"] > 0),
  str(list(s.keys()) == ["measuredAtEpochMs","rootPid","root","descendants","webview2Descendants","totals","webview2Totals"])]))
' "$snapshot")"

mkdir -p "$logs"
python3 -c 'import sys; open(sys.argv[1], "w").write("".join(f"{i:05d}" + "x" * 994 + "\n" for i in range(60)))' "$logs/Velnor.log"
printf 'panicked\n' >"$logs/panic.log"
bundle=$("$VELNOR_INVOKE" collect_user_report_bundle '{}')
expect_eq "a 60,000-byte log fills the budget alone" "1|Velnor.log|48000|True|00012" "$(python3 -c '
import json, sys
b = json.loads(sys.argv[1])
s = b["sections"][0]
print("|".join([str(len(b["sections"])), s["name"], str(b["totalBytes"]), str(s["truncated"]), s["content"][:5]]))
' "$bundle")"

err=$(env -u LOCALAPPDATA -u XDG_DATA_HOME -u HOME "$VELNOR_INVOKE" collect_user_report_bundle '{}' 2>&1 >/dev/null) && rc=0 || rc=$?
expect_eq "no data folder" "1|LOCALAPPDATA is not set" "$rc|$err"
finish
