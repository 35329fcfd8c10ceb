# A site icon server that accepts the request and then sends nothing: the
# fetch ends with a network failure once 30 s have passed without a byte,
# instead of holding its command for ever.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
work=$(mktemp -d /tmp/velnor-icon-idle-XXXXXX)
trap 'kill ${stub:-} 2>/dev/null; rm -rf "$LOCALAPPDATA" "$work"' EXIT
start_http_stub "$work"
key=$(printf '%064d' 9)
started=$(date +%s)
out=$(printf '{"cmd":"site_icon_cache_fetch","args":{"cacheKey":"%s","url":"%s/hang"}}\n' "$key" "$base" |
  timeout 120 "$VELNOR_INVOKE" --stdin 2>/dev/null)
took=$(( $(date +%s) - started ))
expect_eq "network failure" '{"err":{"kind":"network","message":"site icon download failed:' "${out%% error*}"
(( took >= 29 && took <= 60 )) && in_time=yes || in_time="no ($took s)"
expect_eq "after the idle limit" yes "$in_time"
finish
