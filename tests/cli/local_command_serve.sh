# The loopback command server of velnor-invoke --serve over a fresh profile,
# with a scripted main window: token, health, execution, an asynchronous
# command followed through its operation and event stream, and the limits.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
server=""
trap '[[ -n "$server" ]] && kill "$server" 2>/dev/null; rm -rf "$LOCALAPPDATA"' EXIT
config="$LOCALAPPDATA/Velnor/config"
mkdir -p "$config"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
echo "{\"localCommand.server\":{\"port\":$port,\"keep\":1}}" >"$config/settings.json"
echo '{"local.app.logLevel":"info"}' >"$config/local.json"
info() {  # id security effect kind execution
  echo "{\"id\":\"$1\",\"title\":\"T\",\"domain\":\"${1%%.*}\",\"kind\":\"$4\",\"target\":\"main\",\"effect\":\"$3\",\"security\":\"$2\",\"internal\":false,\"description\":\"D\",\"execution\":\"$5\"}"
}
cat >"$LOCALAPPDATA/main.json" <<JSON
{"commands":[$(info window.getState public read query sync),$(info extension.checkUpdates sensitive write task async),
             $(info window.silent public read query sync),$(info extension.updateCheckStatus sensitive read query sync)],
 "replies":{"window.getState":"echo","window.silent":null,
            "extension.checkUpdates":{"result":{"backendKind":"extensionUpdateTask","backendId":"t1","status":"queued"}},
            "extension.updateCheckStatus":[{"result":{"taskId":"t1","status":"running"}},{"result":{"taskId":"t1","status":"succeeded"}}]}}
JSON
"$VELNOR_INVOKE" --serve --main "$LOCALAPPDATA/main.json" --log 2>"$LOCALAPPDATA/log" &
server=$!
base="http://127.0.0.1:$port"
for _ in $(seq 1 300); do curl -s -o /dev/null "$base/api/health" && break; sleep 0.1; done

health=$(curl -s "$base/api/health")
expect_eq "health keys in order" "ok,server,startedAtMs,commandsUpdatedAtMs,commandCount,publicCommandCount,operationCount,timeoutSecs,rateLimitPerSec,tokenConfigured" \
  "$(python3 -c 'import json,sys; print(",".join(json.loads(sys.argv[1]).keys()))' "$health")"
tok=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["localCommand.server"]["token"])' "$config/settings.json")
expect_eq "token is a lower-case v4 uuid" "yes" \
  "$([[ "$tok" =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]] && echo yes || echo "no: $tok")"
expect_eq "other members kept" "1" "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["localCommand.server"]["keep"])' "$config/settings.json")"
expect_eq "settings.json stays private" "600" "$(stat -c %a "$config/settings.json")"
expect_eq "IPv6 loopback finds no server" "refused" "$(curl -gs -o /dev/null "http://[::1]:$port/api/health" && echo open || echo refused)"
expect_eq "listens on 127.0.0.1 only" "127.0.0.1:$port" "$(ss -ltnH "sport = :$port" | awk '{print $4}' | sort -u | tr '\n' ' ' | sed 's/ $//')"

exec_cmd() { curl -s -o "$LOCALAPPDATA/body" -w '%{http_code}' -H 'Content-Type: application/json' "$@"; }
expect_eq "echoed execute" "200" "$(exec_cmd -d '{"args":{"b":1,"a":2}}' "$base/api/commands/window.getState/execute")"
expect_eq "echoed result, sorted" '{"a":2,"b":1}' "$(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["result"],separators=(",",":")))' "$LOCALAPPDATA/body")"
expect_eq "async command without token" "401" "$(exec_cmd -d '{}' "$base/api/commands/extension.checkUpdates/execute")"
expect_eq "async command accepted" "202" "$(exec_cmd -H "Authorization: Bearer $tok" -d '{}' "$base/api/commands/extension.checkUpdates/execute")"
status_url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["statusUrl"])' "$LOCALAPPDATA/body")
op=${status_url#/api/operations/}
expect_eq "status url" "/api/operations/$op" "$status_url"
events=$(curl -sN --max-time 60 -H "Authorization: Bearer $tok" "$base$status_url/events")
expect_eq "event stream: running, then succeeded, then the end" "running succeeded" \
  "$(grep '^event: ' <<<"$events" | sed 's/^event: //' | tr '\n' ' ' | sed 's/ $//')"
unknown=$(curl -s "$base/api/operations/nope")
expect_eq "unknown operation, no token asked" '{"error":{"code":"operation_not_found","message":"Operation not found: nope"},"ok":false}' "$unknown"

expect_eq "2 MiB body refused" "413" "$(head -c 2097152 /dev/zero | tr '\0' ' ' | exec_cmd --data-binary @- "$base/api/commands/window.getState/execute")"
expect_eq "forged log line" "204" "$(exec_cmd -d '{"level":"info","message":"a\r\n[audit] transport=http forged"}' "$base/api/log")"
for _ in $(seq 1 50); do grep -q 'forged' "$LOCALAPPDATA/log" && break; sleep 0.1; done
expect_eq "one log line, CR LF as text" "1" "$(grep -c 'a\\r\\n\[audit\] transport=http forged' "$LOCALAPPDATA/log")"
expect_eq "no line starts with the forged text" "0" "$(grep -c '^\[audit\] transport=http forged' "$LOCALAPPDATA/log" || true)"

# A silent main leaves waits open; the server still answers at once, and no
# thread waits for it.
threads_idle=$(ls /proc/$server/task | wc -l)
# The rate limit counts per calendar second: the ten waits below start in a
# second of their own, so the requests above do not count against them.
second=$(date +%s)
while [[ $(date +%s) == "$second" ]]; do sleep 0.05; done
for _ in $(seq 1 10); do exec_cmd -d '{}' "$base/api/commands/window.silent/execute" >/dev/null & done
for _ in $(seq 1 300); do
  [[ $(ss -tnH state established "dport = :$port" | wc -l) -ge 10 ]] && break
  sleep 0.1
done
expect_eq "health while waits are open" "200" "$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 "$base/api/health")"
expect_eq "no more threads than when idle" "$threads_idle" "$(ls /proc/$server/task | wc -l)"
kill "$server"
wait "$server" 2>/dev/null || true
server=""
finish
