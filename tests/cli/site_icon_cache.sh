# The site-icon cache through velnor-invoke against a loopback stub: a fetched
# icon lands in the cache folder and counts in its size, each refusal answers
# the error record (not a string), and remove, clear and size answer as the
# web UI expects.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
work=$(mktemp -d /tmp/velnor-icon-stub-XXXXXX)
trap 'kill ${stub:-} 2>/dev/null; rm -rf "$LOCALAPPDATA" "$work"' EXIT
start_http_stub "$work"
key=$(printf '%064d' 7)
folder="$LOCALAPPDATA/Velnor/cache/site-icons"
fetch() { printf '{"cmd":"site_icon_cache_fetch","args":{"cacheKey":"%s","url":"%s"}}\n' "$1" "$2" | "$VELNOR_INVOKE" --stdin 2>/dev/null; }
call() { printf '{"cmd":"%s","args":%s}\n' "$1" "$2" | "$VELNOR_INVOKE" --stdin 2>/dev/null; }

expect_eq "fetch stores the icon" "{\"ok\":{\"localPath\":\"$folder/$key.png\",\"byteSize\":12,\"contentType\":\"image/png\"}}" \
  "$(fetch "$key" "$base/icon.png")"
expect_eq "stored bytes" 12 "$(stat -c %s "$folder/$key.png")"
expect_eq "size counts it" '{"ok":12}' "$(call site_icon_cache_size '{}')"

expect_eq "bad key is a record" '{"err":{"kind":"invalidCacheKey","message":"invalid site icon cache key"}}' \
  "$(fetch "${key^^}X" "$base/icon.png")"
expect_eq "ftp is a record" '{"err":{"kind":"invalidUrl","message":"site icon URL must be HTTP(S)"}}' \
  "$(fetch "$key" "ftp://127.0.0.1/icon.png")"
expect_eq "404 is a record" '{"err":{"kind":"httpStatus","status":404}}' "$(fetch "$key" "$base/nothing.png")"
expect_eq "wrong type is a record" '{"err":{"kind":"unsupportedContentType","content_type":"application/octet-stream"}}' \
  "$(fetch "$key" "$base/s203")"
out=$(call site_icon_cache_fetch '{"url":"http://x/"}')
expect_eq "missing key is the dispatcher's argument error" \
  '{"err":"invalid args `cacheKey` for command `site_icon_cache_fetch`: command site_icon_cache_fetch missing required key cacheKey"}' "$out"

expect_eq "remove refuses a bad key with a string" '{"err":"invalid site icon cache key"}' \
  "$(call site_icon_cache_remove '{"cacheKeys":["nope"]}')"
expect_eq "remove" '{"ok":null}' "$(call site_icon_cache_remove "{\"cacheKeys\":[\"$key\"]}")"
[[ -e "$folder/$key.png" ]] && gone=no || gone=yes
expect_eq "removed file is gone" yes "$gone"
expect_eq "clear" '{"ok":null}' "$(call site_icon_cache_clear '{}')"
[[ -d "$folder" ]] && kept=yes || kept=no
expect_eq "folder remains after clear" yes "$kept"
expect_eq "empty size" '{"ok":0}' "$(call site_icon_cache_size '{}')"
finish
