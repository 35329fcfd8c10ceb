# The extension HTTP fallback through velnor-invoke against a loopback stub:
# a response head and its body read to the end, URL and scheme failures, the
# body stream limit and its idle sweep, and a failure log line without secrets
# (log lines reach standard error only with --log).
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
work=$(mktemp -d /tmp/velnor-http-stub-XXXXXX)
trap 'kill ${stub:-} 2>/dev/null; rm -rf "$LOCALAPPDATA" "$work"' EXIT
start_http_stub "$work"
get() { printf '{"cmd":"extension_http_fallback_request","args":{"requestId":"%s","request":{"method":"GET","url":"%s","headers":[]}}}' "$1" "$2"; }
read_body() { printf '{"cmd":"extension_http_fallback_read_body","args":{"bodyStreamId":"%s"}}' "$1"; }

# One process keeps the stream: the reads follow the request's answer.
coproc invoke { exec "$VELNOR_INVOKE" --stdin 2>/dev/null; }
# Bash forgets invoke_PID once the process ends, so keep it now.
invoke_pid=$invoke_PID
ask() { echo "$1" >&"${invoke[1]}"; IFS= read -r -t 60 answer <&"${invoke[0]}" || answer="(no answer)"; echo "$answer"; }
head=$(ask "$(get r1 "$base/s203")")
id=$(sed -n 's/.*"bodyStreamId":"\([0-9a-f-]*\)".*/\1/p' <<<"$head")
[[ "$head" == *'"status":203,"statusText":"Non Authoritative Information"'* ]] && phrase=yes || phrase="$head"
expect_eq "status text is the standard phrase" yes "$phrase"
[[ "$id" =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]] && v4=yes || v4="$id"
expect_eq "body stream id is a v4 UUID" yes "$v4"
expect_eq "first read gives the served bytes" '{"ok":[115,101,114,118,101,100,32,98,121,116,101,115,0]}' "$(ask "$(read_body "$id")")"
expect_eq "then the end" '{"ok":[1]}' "$(ask "$(read_body "$id")")"
expect_eq "then the stream is gone" "{\"err\":\"Extension HTTP fallback body stream not found: $id\"}" "$(ask "$(read_body "$id")")"
kill "$invoke_pid" 2>/dev/null || true
wait "$invoke_pid" 2>/dev/null || true

err=$(get r6 "http://h:65536/" | "$VELNOR_INVOKE" --stdin 2>/dev/null)
expect_eq "invalid port" '{"err":"Invalid HTTP URL: invalid port number"}' "$err"
out=$(get r7 "ftp://127.0.0.1/x" | "$VELNOR_INVOKE" --log --stdin 2>"$work/ftp.log")
expect_eq "ftp is a builder error" '{"err":"Extension HTTP request failed: builder error"}' "$out"
grep -q 'category=builder.*URL scheme is not allowed' "$work/ftp.log" && logged=yes || logged=$(cat "$work/ftp.log")
expect_eq "builder warning names the cause" yes "$logged"
get r8 "ftp://127.0.0.1/x" | "$VELNOR_INVOKE" --stdin >/dev/null 2>"$work/quiet.log"
expect_eq "no log lines without --log" "" "$(cat "$work/quiet.log")"

closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
out=$(get secret-request-id "http://127.0.0.1:$closed/p?api_key=SECRET" | "$VELNOR_INVOKE" --log --stdin 2>"$work/closed.log")
expect_eq "closed port" '{"err":"Extension HTTP request failed: error sending request"}' "$out"
grep -q 'category=connect' "$work/closed.log" && grep -q 'path=/p ' "$work/closed.log" && logged=yes || logged=$(cat "$work/closed.log")
expect_eq "connect warning names the path" yes "$logged"
grep -q -e SECRET -e secret-request-id "$work/closed.log" && leaked=yes || leaked=no
expect_eq "no query or request id logged" no "$leaked"

# 64 streams, the 65th refused, and after 300 s of idle time the next accepted.
{
  for i in $(seq 1 65); do get "l$i" "$base/s203"; echo; done
  printf '{"afterMs":300000,"cmd":"extension_http_fallback_request","args":{"requestId":"late","request":{"method":"GET","url":"%s","headers":[]}}}\n' "$base/s203"
} | sed '/^$/d' >"$work/limit.in"
"$VELNOR_INVOKE" --stdin <"$work/limit.in" >"$work/limit.out" 2>/dev/null
expect_eq "65th stream refused" '{"err":"Too many active extension HTTP fallback body streams: 64"}' "$(sed -n 65p "$work/limit.out")"
[[ "$(sed -n 66p "$work/limit.out")" == '{"ok":{"status":203'* ]] && late=yes || late=$(sed -n 66p "$work/limit.out")
expect_eq "accepted again after the idle limit" yes "$late"
finish
