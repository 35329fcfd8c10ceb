# The account's token and web-login ticket commands through velnor-invoke on
# the platform double: values kept exactly, the two kinds apart, the namespace
# and blank-value rules, the main-window refusal, and store failures.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
work=$(mktemp -d /tmp/velnor-account-XXXXXX)
trap 'rm -rf "$LOCALAPPDATA" "$work"' EXIT
ns="direct:$(printf 'ab%.0s' {1..32})"
other="direct:$(printf 'cd%.0s' {1..32})"

# Every line of $1 is one call; the answers come back one a line.
run() { "$VELNOR_INVOKE" --stdin "${@:2}" <<<"$1" 2>/dev/null; }
line() { printf '{"window":"%s","cmd":"%s","args":%s}' "$1" "$2" "$3"; }

out=$(run "$(line main account_secure_token_set "{\"namespace\":\"$ns\",\"token\":\"  t  \"}")
$(line main account_secure_token_get "{\"namespace\":\"$ns\"}")
$(line main account_web_login_ticket_set "{\"namespace\":\"$ns\",\"ticket\":\"{\\\"ticket\\\":\\\"w\\\"}\"}")
$(line main account_secure_token_get "{\"namespace\":\"$ns\"}")
$(line main account_web_login_ticket_get "{\"namespace\":\"$ns\"}")
$(line main account_secure_token_get "{\"namespace\":\"$other\"}")
$(line main account_secure_token_set "{\"namespace\":\"$other\",\"token\":\"second\"}")
$(line main account_secure_token_get "{\"namespace\":\"$other\"}")
$(line main account_secure_token_clear "{\"namespace\":\"$ns\"}")
$(line main account_secure_token_clear "{\"namespace\":\"$ns\"}")
$(line main account_secure_token_get "{\"namespace\":\"$ns\"}")
$(line main account_web_login_ticket_get "{\"namespace\":\"$ns\"}")
$(line main account_web_login_ticket_clear "{\"namespace\":\"$ns\"}")
$(line main account_web_login_ticket_get "{\"namespace\":\"$ns\"}")")
expect_eq "values kept exactly, kinds and namespaces apart, clear is idempotent" \
  '{"ok":null}
{"ok":"  t  "}
{"ok":null}
{"ok":"  t  "}
{"ok":"{\"ticket\":\"w\"}"}
{"ok":null}
{"ok":null}
{"ok":"second"}
{"ok":null}
{"ok":null}
{"ok":null}
{"ok":"{\"ticket\":\"w\"}"}
{"ok":null}
{"ok":null}' "$out"

# Namespace rule: length 16..128, ASCII letters, digits, '-', ':', '_'.
ns15=$(printf 'a%.0s' {1..15}); ns16=$(printf 'a%.0s' {1..16})
ns128=$(printf 'b%.0s' {1..128}); ns129=$(printf 'b%.0s' {1..129})
invalid='{"err":"account secure token namespace is invalid"}'
while IFS='|' read -r name value expected; do
  for cmd in account_secure_token_get account_web_login_ticket_clear; do
    expect_eq "namespace $name ($cmd)" "$expected" "$(run "$(line main $cmd "{\"namespace\":\"$value\"}")")"
  done
done <<EOF2
15 characters|$ns15|$invalid
16 characters|$ns16|{"ok":null}
128 characters|$ns128|{"ok":null}
129 characters|$ns129|$invalid
empty||$invalid
slash|direct/x$(printf 'a%.0s' {1..20})|$invalid
full stop|direct.$(printf 'a%.0s' {1..20})|$invalid
space|direct $(printf 'a%.0s' {1..20})|$invalid
non-ASCII|directé$(printf 'a%.0s' {1..20})|$invalid
EOF2

# Blank values are refused before the namespace is looked at.
while IFS='|' read -r name value; do
  expect_eq "blank token: $name" '{"err":"account secure token cannot be empty"}' \
    "$(run "$(line main account_secure_token_set "{\"namespace\":\"bad\",\"token\":\"$value\"}")")"
  expect_eq "blank ticket: $name" '{"err":"account web login ticket cannot be empty"}' \
    "$(run "$(line main account_web_login_ticket_set "{\"namespace\":\"$ns\",\"ticket\":\"$value\"}")")"
done <<'EOF2'
empty|
spaces|   
tabs and line breaks|\t\r\n
ideographic and no-break spaces|\u3000\u00a0\u2003
EOF2

# Other windows are refused before any store work, for all six commands.
refused='{"err":"account secure token is only available from the main window"}'
for cmd in account_secure_token_get account_secure_token_clear account_web_login_ticket_get account_web_login_ticket_clear; do
  expect_eq "$cmd from capsule" "$refused" "$(run "$(line capsule $cmd "{\"namespace\":\"$ns\"}")")"
done
out=$(run "$(line main account_secure_token_set "{\"namespace\":\"$ns\",\"token\":\"kept\"}")
$(line translation account_secure_token_set "{\"namespace\":\"$ns\",\"token\":\"other\"}")
$(line capsule account_web_login_ticket_set "{\"namespace\":\"$ns\",\"ticket\":\"other\"}")
$(line main account_secure_token_get "{\"namespace\":\"$ns\"}")
$(line main account_web_login_ticket_get "{\"namespace\":\"$ns\"}")")
expect_eq "writes from other windows leave the store untouched" "{\"ok\":null}
$refused
$refused
{\"ok\":\"kept\"}
{\"ok\":null}" "$out"
expect_eq "arguments are read before the window is checked" \
  '{"err":"invalid args `namespace` for command `account_secure_token_get`: command account_secure_token_get missing required key namespace"}' \
  "$(run "$(line capsule account_secure_token_get '{}')")"

# An unreachable store: every operation names what failed, then the store's text.
echo '{"secretStore":{"available":false}}' >"$work/down.json"
why='Credential store unavailable: no Secret Service is reachable (fake platform)'
while IFS='|' read -r cmd args expected; do
  expect_eq "$cmd with the store down" "{\"err\":\"$expected$why\"}" \
    "$(run "$(line main $cmd "$args")" --fake "$work/down.json")"
done <<EOF2
account_secure_token_get|{"namespace":"$ns"}|failed to read account secure token: 
account_secure_token_set|{"namespace":"$ns","token":"t"}|failed to write account secure token: 
account_secure_token_clear|{"namespace":"$ns"}|failed to clear account secure token: 
account_web_login_ticket_get|{"namespace":"$ns"}|failed to read account web login ticket: 
account_web_login_ticket_set|{"namespace":"$ns","ticket":"t"}|failed to write account web login ticket: 
account_web_login_ticket_clear|{"namespace":"$ns"}|failed to clear account web login ticket: 
EOF2
finish
