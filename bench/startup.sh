#!/usr/bin/env bash
# Idle memory and start-up time of Velnor beside a bare WebKitGTK browser
# (MiniBrowser on a small static page), on one Xvfb display with openbox.
# Rounds alternate between the two after one warm-up each; HOME stays for the
# whole run (warm font and icon caches), each Velnor round gets a new profile.
# Two sets of rounds in one run: with a compositing manager (xcompmgr) and
# without one, both programs measured under the same condition.
# Prints, per round (with the load average) and as medians per set: launch →
# first viewable top-level window, summed PSS of the process and its
# descendants after IDLE seconds, Velnor's host RSS, Velnor's total after the
# translation panel was shown and hidden, and the ratios Velnor / MiniBrowser.
# Each round also measures build/bench/webview_floor, Velnor's window layout
# (three web contexts, each with its own data folder) on blank pages: the
# least that layout holds, printed beside the others.
# With VELNOR_OLD_BIN set, an older build is measured in the same rounds too
# (its own profile, right after the new one) and printed beside it with the
# ratios new / old.
#   bench/startup.sh [ROUNDS=5] [IDLE_SECONDS=5]      (env: VELNOR_BIN, VELNOR_OLD_BIN)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
if [[ "${1:-}" != --inner ]]; then
  exec bash "$root/tests/e2e/run_with_wm.sh" bash "$0" --inner "${1:-5}" "${2:-5}"
fi
rounds="$2" idle="$3"
bin="${VELNOR_BIN:-$root/build/velnor}"
old_bin="${VELNOR_OLD_BIN:-}"
minibrowser="$(ls /usr/lib/*/webkit2gtk-4.1/MiniBrowser | head -n1)"
floor_bin="${VELNOR_FLOOR_BIN:-$root/build/bench/webview_floor}"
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

# velnor_round NAME [BIN]
velnor_round() {
  local profile="$work/profile-$1"
  mkdir -p "$profile"
  LOCALAPPDATA="$profile" measure "${2:-$bin}"
}
browser_round() { measure "$minibrowser" "file://$work/page.html"; }
floor_round() {
  if [[ -x "$floor_bin" ]]; then measure "$floor_bin" "$work/floor-$1"; else echo "0 0 0"; fi
}
panel_round() {
  local profile="$work/panel-$1"
  mkdir -p "$profile"
  LOCALAPPDATA="$profile" node "$here/startup_panel.mjs" "${2:-$bin}" "$probe" "$idle"
}

root_pixel="$root/tests/e2e/root_pixel.py"
compositing() { python3 "$root_pixel" compositing; }

# One set of rounds under the screen's current condition, into $work/$1/.
run_set() {
  local set="$work/$1"
  mkdir -p "$set"
  velnor_round "$1-warm" >/dev/null
  browser_round >/dev/null
  [[ -n "$old_bin" ]] && velnor_round "$1-old-warm" "$old_bin" >/dev/null
  floor_round "$1-warm" >/dev/null
  : > "$set/velnor" ; : > "$set/browser" ; : > "$set/floor" ; : > "$set/panel" ; : > "$set/old" ; : > "$set/old-panel"
  for round in $(seq "$rounds"); do
    v="$(velnor_round "$1-$round")"; echo "$v" >> "$set/velnor"
    b="$(browser_round)"; echo "$b" >> "$set/browser"
    f="$(floor_round "$1-$round")"; echo "$f" >> "$set/floor"
    # On a loaded machine the panel may miss its time-out: that round has no panel figure.
    p="$(panel_round "$1-$round" || echo failed)"; [[ "$p" == "{"* ]] && echo "$p" >> "$set/panel"
    echo "$1 round $round (load $(cut -d' ' -f1-3 /proc/loadavg)): velnor first=${v%% *}s pss=$(cut -d' ' -f2 <<<"$v")kB host_rss=$(cut -d' ' -f3 <<<"$v")kB | minibrowser first=${b%% *}s pss=$(cut -d' ' -f2 <<<"$b")kB | floor first=${f%% *}s pss=$(cut -d' ' -f2 <<<"$f")kB | velnor after panel $p"
    if [[ -n "$old_bin" ]]; then
      o="$(velnor_round "$1-old-$round" "$old_bin")"; echo "$o" >> "$set/old"
      p="$(panel_round "$1-old-$round" "$old_bin" || echo failed)"; [[ "$p" == "{"* ]] && echo "$p" >> "$set/old-panel"
      echo "$1 round $round (load $(cut -d' ' -f1-3 /proc/loadavg)): old velnor first=${o%% *}s pss=$(cut -d' ' -f2 <<<"$o")kB host_rss=$(cut -d' ' -f3 <<<"$o")kB | old velnor after panel $p"
    fi
  done
}

# With a compositing manager (xcompmgr), then without one: every program of a
# set runs under the same condition.
command -v xcompmgr >/dev/null || { echo "bench/startup.sh needs xcompmgr (package xcompmgr)" >&2; exit 1; }
xcompmgr >/dev/null 2>&1 &
compositor=$!
for _ in $(seq 600); do compositing && break; sleep 0.1; done
compositing || { echo "xcompmgr did not start" >&2; kill "$compositor"; exit 1; }
run_set compositor
kill "$compositor"; wait "$compositor" 2>/dev/null || true
for _ in $(seq 600); do compositing || break; sleep 0.1; done
run_set plain

python3 - "$work" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import json, statistics, sys
work, load = sys.argv[1], sys.argv[2]
med = statistics.median
goals = {'compositor': 1.3, 'plain': 1.2}
titles = {'compositor': 'with a compositor (xcompmgr)', 'plain': 'without a compositor'}
for name in ('compositor', 'plain'):
    rows = lambda kind: [line.split() for line in open(f'{work}/{name}/{kind}') if line.strip()]
    velnor, browser = rows('velnor'), rows('browser')
    panel = [json.loads(line) for line in open(f'{work}/{name}/panel') if line.strip()]
    v_first, b_first = med(float(r[0]) for r in velnor), med(float(r[0]) for r in browser)
    v_pss, b_pss = med(int(r[1]) for r in velnor), med(int(r[1]) for r in browser)
    v_rss = med(int(r[2]) for r in velnor)
    p_idle = med(p['idleKb'] for p in panel) if panel else float('nan')
    p_after = med(p['afterPanelKb'] for p in panel) if panel else float('nan')
    print(f'== {titles[name]}, {len(velnor)} rounds')
    print(f'median first window: velnor {v_first:.3f} s, minibrowser {b_first:.3f} s, ratio {v_first / b_first:.2f} (goal <= 1.0)')
    print(f'median idle PSS: velnor {v_pss / 1024:.0f} MB, minibrowser {b_pss / 1024:.0f} MB, ratio {v_pss / b_pss:.2f} (goal <= {goals[name]})')
    print(f'median PSS after the panel was shown and hidden ({len(panel)} rounds): {p_after / 1024:.0f} MB (idle before it {p_idle / 1024:.0f} MB), ratio {p_after / b_pss:.2f} (goal <= 1.4)')
    print(f'median host RSS at idle: {v_rss / 1024:.0f} MB (goal <= 60)')
    f_pss = med(int(r[1]) for r in rows('floor'))
    if f_pss:
        f_first = med(float(r[0]) for r in rows('floor'))
        print(f'median idle PSS of the same window layout on blank pages (webview_floor): {f_pss / 1024:.0f} MB, '
              f'ratio to minibrowser {f_pss / b_pss:.2f}; velnor / floor {v_pss / f_pss:.2f}')
        print(f'median first window of that layout: {f_first:.3f} s, ratio to minibrowser {f_first / b_first:.2f}')
    old = rows('old')
    if old:
        old_panel = [json.loads(line) for line in open(f'{work}/{name}/old-panel') if line.strip()]
        o_first, o_pss = med(float(r[0]) for r in old), med(int(r[1]) for r in old)
        o_after = med(p['afterPanelKb'] for p in old_panel) if old_panel else float('nan')
        print(f'old build, {len(old)} rounds: first window {o_first:.3f} s (new/old {v_first / o_first:.2f}), '
              f'idle PSS {o_pss / 1024:.0f} MB (ratio to minibrowser {o_pss / b_pss:.2f}, new/old {v_pss / o_pss:.2f}), '
              f'after the panel ({len(old_panel)} rounds) {o_after / 1024:.0f} MB (new/old {p_after / o_after:.2f})')
print(f'load average at the end: {load}')
PY
