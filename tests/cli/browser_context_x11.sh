# get_browser_context on a real X display with openbox: a process named
# firefox whose window is titled as Firefox titles its windows is in front,
# then another program. The accessibility bridge is off (NO_AT_BRIDGE), so
# the address is null after its time-out.
source "$(dirname "$0")/lib.sh"
helper="$(dirname "$VELNOR_INVOKE")/tests/velnor_text_view_helper"
[[ -x "$helper" ]] || { echo "SKIP: no text view helper"; exit 0; }
work=$(mktemp -d /tmp/velnor-browser-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$helper" "$work/firefox"
cat >"$work/inner.sh" <<INNER
set -u
pids=()
trap 'for p in "\${pids[@]}"; do kill "\$p" 2>/dev/null; done' EXIT
context() { "$VELNOR_INVOKE" --platform x11 get_browser_context '{}'; }
until_in_front() {  # the expected answer; waits for the window manager
  for _ in \$(seq 1 300); do [[ "\$(context)" == "\$1" ]] && break; sleep 0.1; done
  context
}
VELNOR_HELPER_TITLE='Docs – Mozilla Firefox' "$work/firefox" x & pids+=(\$!)
echo "firefox=\$(until_in_front '{"url":null,"tabTitle":"Docs"}')"
VELNOR_HELPER_TITLE='Docs – Mozilla Firefox' "$helper" y & pids+=(\$!)
echo "other=\$(until_in_front '{"url":null,"tabTitle":null}')"
INNER
export LOCALAPPDATA="$work/profile"
mkdir -p "$LOCALAPPDATA"
status=0
out=$(bash "$VELNOR_SOURCE/tests/e2e/run_with_wm.sh" bash "$work/inner.sh" 2>/dev/null) || status=$?
if [[ $status -eq 77 ]]; then echo "SKIP: no Xvfb or openbox"; exit 0; fi
expect_eq "firefox in front" '{"url":null,"tabTitle":"Docs"}' "$(sed -n 's/^firefox=//p' <<<"$out")"
expect_eq "another program in front" '{"url":null,"tabTitle":null}' "$(sed -n 's/^other=//p' <<<"$out")"
finish
