# The X11 clipboard and the active capture with real clients (xclip, xterm, a
# GTK text view) on Xvfb with openbox; then the commands through
# velnor-invoke --platform x11.
source "$(dirname "$0")/lib.sh"
unit_tests="$(dirname "$VELNOR_INVOKE")/tests/velnor_unit_tests"
runner="$VELNOR_SOURCE/tests/e2e/run_with_wm.sh"
if ! command -v xclip >/dev/null || ! command -v xterm >/dev/null; then
  echo "SKIP: needs xclip and xterm"
  exit 0
fi
status=0
VELNOR_X11_CLIPBOARD_TESTS=1 bash "$runner" "$unit_tests" --gtest_filter='ClipboardX11.*' --gtest_brief=1 || status=$?
if [[ $status -eq 77 ]]; then echo "SKIP: no Xvfb or openbox"; exit 0; fi
expect_eq "clipboard and capture under X11" 0 "$status"

profile="$(tmp_profile)"
trap 'rm -rf "$profile"' EXIT
# velnor-invoke owns the clipboard only while it runs: the calls come through
# --stdin, and xclip reads while the process is still there.
out=$(LOCALAPPDATA="$profile" bash "$runner" bash -c '
  exec 3> >("$0" --platform x11 --stdin > "$1/invoke.out" 2>"$1/invoke.err")
  echo "{\"cmd\":\"read_clipboard\",\"args\":{}}" >&3
  echo "{\"cmd\":\"write_clipboard\",\"args\":{\"text\":\"héllo\"}}" >&3
  for _ in $(seq 200); do [[ $(wc -l < "$1/invoke.out") -ge 2 ]] && break; sleep 0.05; done
  xclip -o -selection clipboard; echo
  echo "{\"cmd\":\"hide_and_simulate_shortcut\",\"args\":{\"label\":\"capsule\",\"key\":\"Q\"}}" >&3
  exec 3>&-
  wait
  cat "$1/invoke.out"
' "$VELNOR_INVOKE" "$profile" 2>/dev/null) || true
expect_eq "velnor-invoke read without owner" \
  '{"err":"Failed to read clipboard: The clipboard contents were not available in the requested format or the clipboard is empty."}' \
  "$(grep -F '{"err":"Failed to read' <<<"$out")"
expect_eq "xclip reads what velnor-invoke wrote" "héllo" "$(sed -n 1p <<<"$out")"
expect_eq "write_clipboard answers null" '{"ok":null}' "$(grep -F '{"ok"' <<<"$out")"
expect_eq "key not allowed" '{"err":"Key '"'"'Q'"'"' is not allowed"}' "$(grep -F "Key 'Q'" <<<"$out")"
[[ $fails -eq 0 ]] || echo "$out"
finish
