# The real program opens settings.json through its store service when the main
# window's page starts: a file it cannot parse is kept aside (never wiped), and
# the page writes every setting back as committed envelopes, but for the
# command server's key, which keeps the host's token as stored. Needs a display:
# under scripts/test one is there; alone, the script starts its own.
source "$(dirname "$0")/lib.sh"
if [[ -z "${DISPLAY:-}" ]]; then
  exec dbus-run-session -- bash "$(dirname "$0")/../e2e/own_display.sh" bash "$0" "$@"
fi
profile=$(tmp_profile)
trap 'rm -rf "$profile"' EXIT
config="$profile/Velnor/config"
mkdir -p "$config"
mkdir -m 700 "$profile/run"  # a single-instance socket of its own
printf '%s' '{"app.themeMode": "dark", "translationPinned": tru' >"$config/settings.json"

count_envelopes() {
  python3 - "$config/settings.json" <<'EOF' 2>/dev/null || echo "unreadable settings.json"
import json, sys
data = json.load(open(sys.argv[1]))
keys = [k for k in data if not k.startswith("__")]
envelopes = [k for k in keys if isinstance(data[k], dict) and data[k].get("__velnorStoreEnvelope") == 1]
# The command server's key is the host's: it writes its token there before the page
# starts, as a plain value, and the page keeps what is stored.
server = data.get("localCommand.server")
token = isinstance(server, dict) and isinstance(server.get("token"), str) and server["token"] != ""
print(len(keys), len(envelopes), data.get("__version"), data["__revision"] >= len(keys), token)
EOF
}
expected_envelopes="74 73 1 True True"

LOCALAPPDATA="$profile" XDG_RUNTIME_DIR="$profile/run" "$VELNOR_BIN" >"$profile/out.txt" 2>&1 &
pid=$!
# The page writes its settings in debounced batches: wait for the last one, on a busy machine too.
check="unreadable settings.json"
for _ in $(seq 1 300); do
  check=$(count_envelopes)
  [[ "$check" == "$expected_envelopes" ]] && break
  sleep 0.2
done
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true

aside=$(ls "$config" | grep -c '^settings\.json\.corrupt-[0-9]*$' || true)
expect_eq "the unparsable file is kept aside" 1 "$aside"
kept=$(cat "$config"/settings.json.corrupt-* 2>/dev/null || true)
expect_eq "with its content" '{"app.themeMode": "dark", "translationPinned": tru' "$kept"

expect_eq "the page stored every setting as an envelope, the server key with its token" "$expected_envelopes" "$check"
finish
