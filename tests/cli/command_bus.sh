# The host relay of the command bus and the catalogue sync, through
# velnor-invoke --events --stdin: one process, so proofs live across lines.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
trap 'rm -rf "$LOCALAPPDATA"' EXIT

coproc INVOKE { "$VELNOR_INVOKE" --events --log --stdin 2>"$LOCALAPPDATA/stderr"; }
# Sends one call: `out` holds every line up to its answer, `last` the answer.
# (No subshells: they do not keep the coprocess's descriptors.)
send() {
  echo "$1" >&"${INVOKE[1]}"
  out="" last="no answer"
  local line
  while IFS= read -r -t 60 line <&"${INVOKE[0]}"; do
    out+="$line"$'\n'
    if [[ "$line" == '{"ok":'* || "$line" == '{"err":'* ]]; then
      last="$line"
      return 0
    fi
  done
}
consume() {  # window proof requestId-member [extra members]
  send "{\"window\":\"$1\",\"cmd\":\"command_bus_consume_sender_proof\",\"args\":{\"sender\":\"main\",\"senderProof\":\"$2\"$3}${4:-}}"
}

send '{"window":"main","cmd":"command_bus_emit","args":{"id":"a.b","args":1,"target":"translation","requestId":"r1"}}'
events=$(grep -c '"event":"command-bus"' <<<"$out" || true)
expect_eq "one command-bus event" 1 "$events"
expect_eq "addressed to translation" 1 "$(grep -c '"target":"translation","payload"' <<<"$out" || true)"
proof=$(grep -o '"senderProof":"[^"]*"' <<<"$out" | cut -d'"' -f4)
expect_eq "a 36-character proof" 36 "${#proof}"
expect_eq "emit answers null" '{"ok":null}' "$last"

consume capsule "$proof" ',"requestId":"r1"'
expect_eq "another window cannot consume it" '{"ok":false}' "$last"
consume translation "$proof" ''
expect_eq "without the request id it fails" '{"ok":false}' "$last"
consume translation "$proof" ',"requestId":"r1"'
expect_eq "the rightful window consumes it" '{"ok":true}' "$last"
consume translation "$proof" ',"requestId":"r1"'
expect_eq "only once" '{"ok":false}' "$last"

send '{"window":"main","cmd":"command_bus_emit","args":{"id":"a.b","args":null,"target":"Translation"}}'
expect_eq "unknown target" '{"err":"command bus target window not found: Translation"}' "$last"
expect_eq "no event for an unknown target" 0 "$(grep -c '"event"' <<<"$out" || true)"

# The platform clock drives expiry: 900,001 ms later the proof is gone.
send '{"window":"main","cmd":"command_bus_emit","args":{"id":"a.b","args":null,"target":"capsule"}}'
proof=$(grep -o '"senderProof":"[^"]*"' <<<"$out" | cut -d'"' -f4)
consume capsule "$proof" '' ',"afterMs":900001'
expect_eq "an expired proof fails" '{"ok":false}' "$last"

entry='{"id":"x.y","title":"T","domain":"d","kind":"query","target":"main","effect":"read","security":"public","internal":false,"description":"D"}'
send "{\"window\":\"translation\",\"cmd\":\"local_command_sync_commands\",\"args\":{\"commands\":[$entry]}}"
expect_eq "sync only from main" '{"err":"local command catalog sync is only allowed from main window"}' "$last"
send "{\"window\":\"main\",\"cmd\":\"local_command_sync_commands\",\"args\":{\"commands\":[$entry,$entry,${entry/x.y/X.y}]}}"
expect_eq "sync pushes from main" '{"ok":3}' "$last"
broken=${entry/,\"internal\":false/}
send "{\"window\":\"main\",\"cmd\":\"local_command_sync_commands\",\"args\":{\"commands\":[$broken]}}"
expect_eq "an entry without internal fails the push" \
  '{"err":"invalid args `commands` for command `local_command_sync_commands`: missing field `internal`"}' "$last"

exec {INVOKE[1]}>&-
wait "$INVOKE_PID" || true
log=$(cat "$LOCALAPPDATA/stderr")
[[ "$log" == *"[LocalCommandHttp] rejected commands sync from window: translation"* ]] &&
  expect_eq "refusal is logged" yes yes || expect_eq "refusal is logged" yes "$log"
[[ "$log" == *"[LocalCommandHttp] frontend command id conflicts with native command: x.y"* ]] &&
  expect_eq "duplicate id is logged" yes yes || expect_eq "duplicate id is logged" yes "$log"
finish
