#!/usr/bin/env bash
# Idle memory and start-up time of Velnor beside a bare WebKitGTK browser
# (MiniBrowser on a small static page), on one Xvfb display with openbox.
# Rounds alternate between the two after one warm-up each; HOME stays for the
# whole run (warm font and icon caches), each Velnor round gets a new profile.
# Prints, per round and as medians: launch → first viewable top-level window,
# summed PSS of the process and its descendants after IDLE seconds, Velnor's
# host RSS, Velnor's total after the translation panel was shown and hidden,
# and the ratios Velnor / MiniBrowser.
#   bench/startup.sh [ROUNDS=5] [IDLE_SECONDS=5]      (env: VELNOR_BIN)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
if [[ "${1:-}" != --inner ]]; then
  exec bash "$root/tests/e2e/run_with_wm.sh" bash "$0" --inner "${1:-5}" "${2:-5}"
fi
rounds="$2" idle="$3"
bin="${VELNOR_BIN:-$root/build/velnor}"
minibrowser="$(ls /usr/lib/*/webkit2gtk-4.1/MiniBrowser | head -n1)"
probe="$here/startup_probe.py"
work="$(mktemp -d /tmp/velnor-startup-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cat > "$work/page.html" <<'HTML'
<!doctype html><html><head><meta charset="utf-8"><title>Static page</title></head>
<body><h1>Hello</h1><p>A small static page for the idle-memory baseline.</p></body></html>
HTML

# Starts a program, measures it, ends it by its pid. Prints "first_s pss_kb rss_kb".
measure() {
  "$@" >/dev/null 2>&1 &
  local pid=$! first
  first="$(python3 "$probe" first-window "$pid" 60)" || { kill "$pid"; wait "$pid" 2>/dev/null; return 1; }
  sleep "$idle"
  local memory; memory="$(python3 "$probe" pss "$pid")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$first $memory"
}

velnor_round() {
  local profile="$work/profile-$1"
  mkdir -p "$profile"
  LOCALAPPDATA="$profile" measure "$bin"
}
browser_round() { measure "$minibrowser" "file://$work/page.html"; }
panel_round() {
  local profile="$work/panel-$1"
  mkdir -p "$profile"
  LOCALAPPDATA="$profile" node "$here/startup_panel.mjs" "$bin" "$probe" "$idle"
}

velnor_round warm >/dev/null
browser_round >/dev/null
: > "$work/velnor" ; : > "$work/browser" ; : > "$work/panel"
for round in $(seq "$rounds"); do
  v="$(velnor_round "$round")"; echo "$v" >> "$work/velnor"
  b="$(browser_round)"; echo "$b" >> "$work/browser"
  p="$(panel_round "$round")"; echo "$p" >> "$work/panel"
  echo "round $round: velnor first=${v%% *}s pss=$(cut -d' ' -f2 <<<"$v")kB host_rss=$(cut -d' ' -f3 <<<"$v")kB | minibrowser first=${b%% *}s pss=$(cut -d' ' -f2 <<<"$b")kB | velnor after panel $p"
done

python3 - "$work" <<'PY'
import json, statistics, sys
work = sys.argv[1]
rows = lambda name: [line.split() for line in open(f'{work}/{name}') if line.strip()]
velnor, browser = rows('velnor'), rows('browser')
panel = [json.loads(line) for line in open(f'{work}/panel') if line.strip()]
med = lambda values: statistics.median(values)
v_first, b_first = med(float(r[0]) for r in velnor), med(float(r[0]) for r in browser)
v_pss, b_pss = med(int(r[1]) for r in velnor), med(int(r[1]) for r in browser)
v_rss = med(int(r[2]) for r in velnor)
p_idle, p_after = med(p['idleKb'] for p in panel), med(p['afterPanelKb'] for p in panel)
print(f'median first window: velnor {v_first:.3f} s, minibrowser {b_first:.3f} s, ratio {v_first / b_first:.2f} (goal <= 1.0)')
print(f'median idle PSS: velnor {v_pss / 1024:.0f} MB, minibrowser {b_pss / 1024:.0f} MB, ratio {v_pss / b_pss:.2f} (goal <= 1.3)')
print(f'median PSS after the panel was shown and hidden: {p_after / 1024:.0f} MB (idle before it {p_idle / 1024:.0f} MB), ratio {p_after / b_pss:.2f} (goal <= 1.4)')
print(f'median host RSS at idle: {v_rss / 1024:.0f} MB (goal <= 60)')
PY
