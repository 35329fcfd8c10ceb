# Audio media sessions through velnor-invoke: a refused prepare, then a
# --stdin session whose prepared loopback URL a shell fetches with curl while
# the session lives, an upstream 404 kept on the session, and the release.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
work=$(mktemp -d /tmp/velnor-audio-stub-XXXXXX)
trap 'kill ${stub:-} ${session_pid:-} 2>/dev/null; rm -rf "$LOCALAPPDATA" "$work"' EXIT
start_http_stub "$work"
up_port=${base##*:}

set +e
out=$("$VELNOR_INVOKE" extension_prepare_audio_media_url '{"url":"https://example.com/a.mp3","networkAccess":{"mode":"deny"}}' 2>&1)
status=$?
set -e
expect_eq "deny exits 1" 1 "$status"
expect_eq "deny is blocked" '{"kind":"NetworkPermissionBlocked","reason":"initial-url-not-allowed","initialUrl":{"scheme":"https","host":"example.com","path":"/a.mp3"},"blockedUrl":{"scheme":"https","host":"example.com","path":"/a.mp3"}}' "$(tail -n1 <<<"$out")"

coproc session { "$VELNOR_INVOKE" --stdin 2>"$work/stderr"; }
session_pid=$session_PID
ask() { printf '%s\n' "$1" >&"${session[1]}"; read -r -t 60 answer <&"${session[0]}"; printf '%s' "$answer"; }
field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }

tone=$(ask "{\"cmd\":\"extension_prepare_audio_media_url\",\"args\":{\"url\":\"HTTP://127.0.0.1:$up_port/tone.wav\",\"networkAccess\":{\"mode\":\"unrestricted\"}}}")
url=$(field "$tone" 'v["ok"]["url"]')
id=$(field "$tone" 'v["ok"]["id"]')
[[ "$url" =~ ^http://127\.0\.0\.1:[0-9]+/extension-audio/[0-9a-f-]{36}\?token=[0-9a-f-]{36}$ ]] && shape=yes || shape=no
expect_eq "loopback URL shape" yes "$shape"

curl -si "$url" -o "$work/answer"
head=$(tr -d '\r' <"$work/answer" | sed -n '1,/^$/p')  # reads it all: an early quit would kill tr (pipefail)
expect_eq "status 200" "HTTP/1.1 200 OK" "$(head -n1 <<<"$head")"
expect_eq "cors header" "access-control-allow-origin: *" "$(grep -i '^access-control-allow-origin' <<<"$head" | tr 'A-Z' 'a-z')"
expect_eq "no-store" "cache-control: no-store" "$(grep -i '^cache-control' <<<"$head" | tr 'A-Z' 'a-z')"
curl -s "$url" -o "$work/proxied"
curl -s "$base/tone.wav" -o "$work/direct"
cmp -s "$work/proxied" "$work/direct" && same=yes || same=no
expect_eq "upstream bytes" yes "$same"
curl -s "$base/tone.wav" -o /dev/null -A curl-probe  # the stub remembers the last agent
curl -s "$url" -o /dev/null
expect_eq "proxy's user agent" "Velnor/1.0" "$(curl -s "$base/agent")"

other="${url%token=*}token=00000000-0000-4000-8000-000000000000"
curl -si "$other" -o "$work/other"
other_head=$(tr -d '\r' <"$work/other")
expect_eq "other token is 404" "HTTP/1.1 404 Not Found" "$(head -n1 <<<"$other_head")"
expect_eq "404 body" "Audio media session not found" "$(tail -n1 <<<"$other_head")"
expect_eq "404 type" "content-type: text/plain; charset=utf-8" "$(grep -i '^content-type' <<<"$other_head" | tr 'A-Z' 'a-z')"
expect_eq "404 without cors" "" "$(grep -i '^access-control-allow-origin' <<<"$other_head" || true)"

proxy_port=$(sed -E 's#^http://127\.0\.0\.1:([0-9]+)/.*#\1#' <<<"$url")
listeners=$(ss -Hltn "sport = :$proxy_port" | awk '{print $4}' | sort -u | tr '\n' ' ')
expect_eq "listens on loopback only" "127.0.0.1:$proxy_port " "$listeners"

missing=$(ask "{\"cmd\":\"extension_prepare_audio_media_url\",\"args\":{\"url\":\"$base/nothing.mp3\",\"networkAccess\":{\"mode\":\"unrestricted\"}}}")
missing_url=$(field "$missing" 'v["ok"]["url"]')
missing_id=$(field "$missing" 'v["ok"]["id"]')
expect_eq "upstream 404 body" "Audio request failed: HTTP 404 Not Found" "$(curl -s "$missing_url")"
expect_eq "502 first" "502" "$(curl -s -o /dev/null -w '%{http_code}' "$missing_url")"
expect_eq "kept on the session" '{"ok":{"kind":"General","message":"Audio request failed: HTTP 404 Not Found"}}' \
  "$(ask "{\"cmd\":\"extension_get_audio_media_error\",\"args\":{\"id\":\"$missing_id\"}}")"
expect_eq "release" '{"ok":null}' "$(ask "{\"cmd\":\"extension_release_audio_media_url\",\"args\":{\"id\":\"$missing_id\"}}")"
expect_eq "null after release" '{"ok":null}' "$(ask "{\"cmd\":\"extension_get_audio_media_error\",\"args\":{\"id\":\"$missing_id\"}}")"

# The fake clock ages sessions: 900 s without use ends one.
ask "{\"afterMs\":900000,\"cmd\":\"extension_get_audio_media_error\",\"args\":{\"id\":\"$id\"}}" >/dev/null
expect_eq "aged session is gone" "404" "$(curl -s -o /dev/null -w '%{http_code}' "$url")"

exec {session[1]}>&-
wait "$session_pid" || true
finish
