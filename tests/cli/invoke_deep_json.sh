# velnor-invoke refuses JSON nested deeper than 512 levels as it refuses any
# unparsable input, instead of crashing, and goes on with the next line.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
trap 'rm -rf "$LOCALAPPDATA"' EXIT
deep() { python3 -c "import sys; sys.stdout.write('[' * $1 + ']' * $1)"; }

lines=$( { printf '{"cmd":"greet","args":{"name":%s}}\n' "$(deep 100000)"; echo '{"cmd":"greet","args":{"name":"a"}}'; } \
  | "$VELNOR_INVOKE" --stdin); rc=$?
expect_eq "stdin status" 0 "$rc"
expect_eq "the deep line is refused" '{"err":"invalid request line"}' "$(sed -n 1p <<<"$lines")"
[[ "$(sed -n 2p <<<"$lines")" == '{"ok":'* ]] && expect_eq "the next line is answered" ok ok \
  || expect_eq "the next line is answered" '{"ok":…}' "$(sed -n 2p <<<"$lines")"

err=$("$VELNOR_INVOKE" greet "{\"name\":$(deep 10000)}" 2>&1 >/dev/null) && rc=0 || rc=$?
expect_eq "deep arguments are refused" "2|invalid JSON arguments" "$rc|$err"
finish
