"""200 XTest drags in a GTK text view, hooks and pipeline in velnor-invoke
(X11 platform): the host's time from the mouse hook's receipt of the release
to the capsule-trigger emission, read from the pipeline's
"capsule-trigger release-to-emit=" debug line. Prints p50, p99 and the worst.

  selection_drags.py [DRAGS]      (env: VELNOR_INVOKE; run under run_with_wm.sh)
With VELNOR_BENCH_LOG=FILE the host's log of the run is kept there.
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e'))
from selection_driver import (TEST_GESTURES, Failure, Invoke, SourceWindow, drag, have_tools,  # noqa: E402
                              wait_until, write_profile)

# Alternate (the same text twice within 300 ms counts once), and far apart: a
# press near the last release would be the view's double-click.
PHRASES = ['brave new', 'of words']
LINE = re.compile(r'capsule-trigger release-to-emit=([0-9.]+)ms trigger=drag-select session=(\d+)')


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def main():
    drags = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    missing = have_tools('xdotool')
    if missing:
        sys.exit('needs xdotool')
    profile = tempfile.mkdtemp(prefix='velnor-bench-')
    write_profile(profile)  # debug level: the timing line is a debug line
    invoke = Invoke(os.environ['VELNOR_INVOKE'], profile)
    source = SourceWindow('A brave new world of words', PHRASES)
    times = {}
    with_text = 0
    try:
        invoke.ok('set_capsule_hooks_config', {'config': TEST_GESTURES})
        invoke.ok('start_capsule_hooks')
        wait_until('the hooks', lambda: invoke.ok('debug_hooks_status')['mouse_hook'])
        for i in range(drags):
            phrase = source.phrases[PHRASES[i % 2]]
            before = len(invoke.named('capsule-trigger'))
            session = drag(invoke, phrase['start'], phrase['end'], len(phrase['text']))
            wait_until(f'the trigger of drag {i + 1}', lambda: len(invoke.named('capsule-trigger')) > before)

            def timed():
                for line in list(invoke.log):
                    m = LINE.search(line)
                    if m and int(m.group(2)) == session:
                        return float(m.group(1))
                return None
            times[session] = wait_until(f'the timing line of session {session}', timed)
            with_text += invoke.named('capsule-trigger')[-1]['text'] == phrase['text']
    except Failure as e:
        print(f'FAIL {e}', file=sys.stderr)
        print('\n'.join(invoke.log[-40:]), file=sys.stderr)
        return 1
    finally:
        source.close()
        invoke.close()
        if os.environ.get('VELNOR_BENCH_LOG'):
            with open(os.environ['VELNOR_BENCH_LOG'], 'w') as f:
                f.write('\n'.join(invoke.log) + '\n')
    values = list(times.values())
    print(f'drags: {len(values)}, triggers with the dragged text: {with_text}')
    print(f'release -> capsule-trigger (host): p50 {percentile(values, 0.5):.3f} ms, '
          f'p99 {percentile(values, 0.99):.3f} ms, max {max(values):.3f} ms '
          f'(targets: p50 <= 5 ms, p99 <= 20 ms)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
