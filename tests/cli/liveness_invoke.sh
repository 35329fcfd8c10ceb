# Webview heartbeats and the native liveness report through velnor-invoke:
# a 30-s heartbeat, a 5-s one, the report, and a refused label.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
trap 'rm -rf "$LOCALAPPDATA"' EXIT

beat() {  # kind uptime delay count summary-json [label]
  printf '{"cmd":"debug_report_webview_heartbeat","args":{"payload":{"label":"%s","path":"/","kind":"%s","uptimeS":%s,"tickDelayMs":%s,"inFlightRpcCount":%s,"inFlightRpcSummary":%s}}' \
    "${6:-main}" "$1" "$2" "$3" "$4" "$5"
}
lines=$( {
  beat heartbeat 30 4 1 '"translate.panel.getState(awaiting-response,12ms)"'; echo '}'
  beat heartbeat-5s 35 2 0 null; echo ',"afterMs":5000}'
  echo '{"native":"debug.nativeWindowLiveness"}'
  beat heartbeat-5s 40 0 0 null settings; echo '}'
  echo '{"native":"debug.unknown"}'
} | "$VELNOR_INVOKE" --stdin)

expect_eq "one answer a line" 5 "$(wc -l <<<"$lines")"
expect_eq "the 5-s heartbeat's record" \
  '{"ok":{"label":"main","path":"/","kind":"heartbeat-5s","lastSeenAtMs":1700000005000,"uptimeS":35,"tickDelayMs":2,"inFlightRpcCount":0,"inFlightRpcSummary":null}}' \
  "$(sed -n 2p <<<"$lines")"
expect_eq "a label of no window" '{"err":"unsupported heartbeat label: settings"}' "$(sed -n 4p <<<"$lines")"
expect_eq "an id the native host does not serve" '{"err":"native command not found: debug.unknown"}' "$(sed -n 5p <<<"$lines")"

report_checks=$(sed -n 3p <<<"$lines" | python3 -c '
import json, sys
def sorted_everywhere(pairs):
    keys = [k for k, _ in pairs]
    if keys != sorted(keys): raise SystemExit("unsorted keys: %s" % keys)
    return dict(pairs)
r = json.loads(sys.stdin.read(), object_pairs_hook=sorted_everywhere)["ok"]
labels = [w["label"] for w in r["windows"]]
toast = r["windows"][4]
print(len(labels), labels[0], labels[4], labels[-1])
print(toast["present"], all(v is None for k, v in toast.items() if k not in ("label", "present")))
print(len(r["heartbeats"]), "ageMs" in r["heartbeats"][0], r["heartbeats"][0]["kind"])
print(r["windows"][0]["present"], r["windows"][0]["platform"]["wmNullResponsive"])
')
expect_eq "report windows" "13 main toast screenshot-7" "$(sed -n 1p <<<"$report_checks")"
expect_eq "toast is absent, all else null" "False True" "$(sed -n 2p <<<"$report_checks")"
expect_eq "one heartbeat with its age" "1 True heartbeat-5s" "$(sed -n 3p <<<"$report_checks")"
expect_eq "main probed" "True True" "$(sed -n 4p <<<"$report_checks")"

out=$("$VELNOR_INVOKE" --native-command debug.nativeWindowLiveness)
[[ "$out" == '{"heartbeats":[],"nowMs":'* ]] && expect_eq "--native-command prints the report" yes yes \
  || expect_eq "--native-command prints the report" yes "$out"
finish
